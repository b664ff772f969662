-- Stands in for the module's change feed where it has none, so that the
-- pages' event stream can be tried: a watch that reads the whole file every
-- 50 ms. Plain Lua cannot sleep, so it spins: for short test streams only.
local qelvo = require "qelvo"
if qelvo.watch then return end

local function read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local text = f:read("*a")
  f:close()
  return text
end

local function spin(seconds)
  local till = os.clock() + seconds
  while os.clock() < till do
  end
end

function qelvo.watch(path)
  local last = read(path)
  local w = {}
  function w:changes(timeout)
    local till = os.time() + (timeout or 1e9)
    repeat
      local now = read(path)
      if now ~= last then
        last = now
        return { { change = "changed" } }
      end
      spin(0.05)
    until os.time() >= till
    return {}
  end
  function w:fd()
    return -1
  end
  function w:close() end
  return w
end
