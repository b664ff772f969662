-- The CGI request: method, query, form fields and cookies, from the
-- environment and standard input.
local escape = require "qelvo_web.escape"

local M = {}

-- A form body larger than this is refused unread.
M.maxBody = 65536

-- "a=1&b=2" -> { a = "1", b = "2" }; the first of a repeated name wins.
local function fields(text)
  local t = {}
  for pair in (text or ""):gmatch("[^&]+") do
    local name, value = pair:match("^([^=]*)=?(.*)$")
    name = escape.unurl(name)
    if t[name] == nil then t[name] = escape.unurl(value) end
  end
  return t
end

local function cookies(header)
  local t = {}
  for name, value in (header or ""):gmatch("([^=;%s]+)=([^;]*)") do
    if t[name] == nil then t[name] = value end
  end
  return t
end

-- nil and a reason when the body cannot be taken.
function M.read(env)
  env = env or os.getenv
  local r = {
    method = env("REQUEST_METHOD") or "GET",
    script = env("SCRIPT_NAME") or "",
    host = env("HTTP_HOST"),
    origin = env("HTTP_ORIGIN"),
    referer = env("HTTP_REFERER"),
    https = env("HTTPS") == "on",
    query = fields(env("QUERY_STRING")),
    cookies = cookies(env("HTTP_COOKIE")),
    form = {},
  }
  if r.method == "POST" then
    local length = tonumber(env("CONTENT_LENGTH") or "0") or -1
    local kind = (env("CONTENT_TYPE") or ""):lower()
    if length < 0 or length > M.maxBody then return r, "the form is too large" end
    if not kind:find("^application/x%-www%-form%-urlencoded") then return r, "the form is not url-encoded" end
    local body = length > 0 and io.stdin:read(length) or ""
    r.form = fields(body)
  end
  return r
end

return M
