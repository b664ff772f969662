-- What keeps the pages safe on a router's network: the Host they answer to,
-- the token and origin every change must carry, and the headers of every
-- response.
local M = {}

M.cookie = "qelvo_token"

-- Sixteen random bytes as hex; nil when the system has no random source.
function M.newToken()
  local f = io.open("/dev/urandom", "rb")
  if not f then return nil end
  local bytes = f:read(16)
  f:close()
  if not bytes or #bytes ~= 16 then return nil end
  return (bytes:gsub(".", function(c)
    return string.format("%02x", c:byte())
  end))
end

local function validToken(t)
  return type(t) == "string" and #t == 32 and not t:find("[^0-9a-f]")
end

-- The session's token: the cookie's, else a new one to set.
function M.token(request)
  local t = request.cookies[M.cookie]
  if validToken(t) then return t, false end
  return M.newToken(), true
end

-- Equal texts, compared in time that does not depend on where they differ.
local function same(a, b)
  if type(a) ~= "string" or type(b) ~= "string" or #a ~= #b then return false end
  local diff = 0
  for i = 1, #a do
    if a:byte(i) ~= b:byte(i) then diff = diff + 1 end
  end
  return diff == 0
end

-- Whether the Host header names this server. A name other than localhost
-- must be listed: an attacker's name that resolves to the router (DNS
-- rebinding) would otherwise read and, with a token fetched the same way,
-- write. Addresses cannot be rebound.
function M.hostAllowed(host, allowed)
  if type(host) ~= "string" or host == "" then return false end
  for _, h in ipairs(allowed or {}) do
    if host == h then return true end
  end
  local bare = host:gsub(":%d+$", "")
  return bare == "localhost" or bare:find("^%d+%.%d+%.%d+%.%d+$") ~= nil or bare:find("^%[[%x:.]+%]$") ~= nil
end

-- nil when a state-changing request may go on, else why not.
function M.refusePost(request)
  local origin = (request.https and "https://" or "http://") .. (request.host or "")
  if request.origin and request.origin ~= "null" then
    if request.origin ~= origin then return "it came from another origin (" .. request.origin .. ")" end
  elseif request.referer then
    if request.referer ~= origin and request.referer:sub(1, #origin + 1) ~= origin .. "/" then
      return "it came from another origin"
    end
  else
    return "it did not say where it came from (no Origin or Referer)"
  end
  if not validToken(request.cookies[M.cookie]) or not same(request.form.token, request.cookies[M.cookie]) then
    return "its token is missing or wrong (reload the page and try again)"
  end
  return nil
end

-- The head of every response; status like "200 OK".
function M.headers(request, status, kind, extra)
  local h = {
    "Status: " .. status,
    "Content-Type: " .. kind,
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
      .. "img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'",
    "X-Frame-Options: DENY",
    "X-Content-Type-Options: nosniff",
    "Referrer-Policy: same-origin",
    "Cross-Origin-Opener-Policy: same-origin",
    "Cross-Origin-Resource-Policy: same-origin",
    "Permissions-Policy: camera=(), microphone=(), geolocation=()",
    "Cache-Control: no-store",
  }
  for _, line in ipairs(extra or {}) do
    h[#h + 1] = line
  end
  return table.concat(h, "\r\n") .. "\r\n\r\n"
end

function M.setCookie(request, token)
  return "Set-Cookie: " .. M.cookie .. "=" .. token .. "; Path=" .. (request.script ~= "" and request.script or "/")
    .. "; SameSite=Strict; HttpOnly" .. (request.https and "; Secure" or "")
end

return M
