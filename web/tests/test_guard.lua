-- The pages' guards and escapes, case by case, without a server:
--   lua5.1 web/tests/test_guard.lua
local here = arg[0]:match("^(.*)/tests/[^/]*$") or "web"
package.path = here .. "/?.lua;" .. package.path
local escape = require "qelvo_web.escape"
local guard = require "qelvo_web.guard"
local request = require "qelvo_web.request"

local passed, failed = 0, 0
local function expect(what, got, want)
  if got == want then
    passed = passed + 1
  else
    failed = failed + 1
    print(string.format("FAIL %s: got %s, want %s", what, tostring(got), tostring(want)))
  end
end

-- Host names: addresses and localhost answer, other names only when listed.
for _, c in ipairs({
  { "127.0.0.1:8080", nil, true }, { "192.168.1.1", nil, true }, { "[::1]:8080", nil, true },
  { "localhost:8080", nil, true }, { "router.lan", nil, false }, { "router.lan", { "router.lan" }, true },
  { "127.0.0.1.attacker.example", nil, false }, { "attacker.example:8080", { "router.lan" }, false },
  { "", nil, false }, { nil, nil, false }, { "1.2.3.4:80:80", nil, false }, { "[::1]", nil, true },
  { "[attacker.example]", nil, false }, { "[::1]attacker.example", nil, false }, { "localhost.attacker.example", nil, false },
}) do
  expect("host " .. tostring(c[1]), guard.hostAllowed(c[1], c[2]), c[3])
end

-- Changes: the token of the cookie in the form, and this server's origin.
local token = string.rep("ab", 16)
local function post(fields)
  local r = { host = "192.168.1.1", cookies = { qelvo_token = token }, form = { token = token } }
  for k, v in pairs(fields) do
    r[k] = v
  end
  return guard.refusePost(r) == nil
end
for _, c in ipairs({
  { "same origin", { origin = "http://192.168.1.1" }, true },
  { "same origin by referer", { referer = "http://192.168.1.1/cgi-bin/qelvo?o=x" }, true },
  { "another origin", { origin = "http://attacker.example" }, false },
  { "another port", { origin = "http://192.168.1.1:81" }, false },
  { "a referer that only starts alike", { referer = "http://192.168.1.1.attacker.example/" }, false },
  { "https to http", { origin = "https://192.168.1.1" }, false },
  { "no origin, no referer", {}, false },
  { "no token in the form", { origin = "http://192.168.1.1", form = {} }, false },
  { "another token", { origin = "http://192.168.1.1", form = { token = string.rep("cd", 16) } }, false },
  { "no cookie", { origin = "http://192.168.1.1", cookies = {} }, false },
  { "a short cookie and form alike", { origin = "http://192.168.1.1", cookies = { qelvo_token = "a" }, form = { token = "a" } }, false },
}) do
  expect("post: " .. c[1], post(c[2]), c[3])
end
expect("a new token is 32 hex digits", (guard.newToken() or ""):match("^%x+$") and #guard.newToken(), 32)
expect("two tokens differ", guard.newToken() ~= guard.newToken(), true)

-- Escapes for where a text stands.
for _, c in ipairs({
  { escape.html('"><script>&\''), "&quot;&gt;&lt;script&gt;&amp;&#39;" },
  { escape.url("a b/?&=#%é"), "a%20b%2F%3F%26%3D%23%25%C3%A9" },
  { escape.unurl("a+b%2F%zz"), "a b/%zz" },
  { escape.unhex(escape.hex("\0\255=\n")), "\0\255=\n" },
  { tostring(escape.unhex("abc")), "nil" }, { tostring(escape.unhex("zz")), "nil" },
  { escape.json('a"\\\n</script>'), '"a\\u0022\\u005c\\u000a\\u003c/script\\u003e"' },
}) do
  expect("escape " .. c[2]:sub(1, 20), c[1], c[2])
end

-- The request: a repeated field keeps its first value; a body too large is not read.
local env = { REQUEST_METHOD = "GET", QUERY_STRING = "o=Device.Time.&o=other&q=a+b", HTTP_COOKIE = "x=1; qelvo_token=t" }
local r = request.read(function(k) return env[k] end)
expect("first of a repeated field", r.query.o, "Device.Time.")
expect("a plus is a space", r.query.q, "a b")
expect("a cookie", r.cookies.qelvo_token, "t")
env = { REQUEST_METHOD = "POST", CONTENT_LENGTH = tostring(request.maxBody + 1), CONTENT_TYPE = "application/x-www-form-urlencoded" }
expect("a body too large", select(2, request.read(function(k) return env[k] end)), "the form is too large")
env = { REQUEST_METHOD = "POST", CONTENT_LENGTH = "3", CONTENT_TYPE = "multipart/form-data" }
expect("a body not url-encoded", select(2, request.read(function(k) return env[k] end)), "the form is not url-encoded")

print(string.format("%d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
