-- The Lua module's loops beside db:totable() over the same list: db:objects()
-- over a list of n objects, db:params() over one object of n parameters.
-- Prints one line per case: its name, n, and the best CPU time of the loop
-- and of totable() in nanoseconds.
--   lua loops.lua MODULE_DIR SCRATCH_DIR N [ROUNDS]
local moduleDir, scratch, n, rounds = arg[1], arg[2], tonumber(arg[3]), tonumber(arg[4]) or 5
package.cpath = moduleDir .. "/?.so;" .. package.cpath
local qelvo = require("qelvo")

-- The lists are loaded from files written here: building them with db:edit
-- would take longer than the loops.
local function loaded(name, lines)
  local path = scratch .. "/" .. name
  local file = assert(io.open(path, "w"))
  file:write(table.concat(lines, "\n"), "\n")
  file:close()
  return assert(qelvo.load(path))
end

local objects, wide = {}, {"Object_0=Device.Wide."}
for i = 1, n do
  objects[i] = "Object_" .. (i - 1) .. "=Device.Object." .. i .. "."
  wide[i + 1] = "P" .. i .. "_0=" .. i
end

local function best(run)
  local fastest = math.huge
  for _ = 1, rounds do
    local start = os.clock()
    run()
    fastest = math.min(fastest, os.clock() - start)
  end
  return fastest * 1e9
end

local function time(name, db, loop)
  local count = 0
  local looped = best(function()
    count = 0
    for _ in loop() do count = count + 1 end
  end)
  assert(count == n, name .. ": the loop gave " .. count .. " entries")
  print(string.format("%s %d %.0f %.0f", name, n, looped, best(function() db:totable() end)))
end

local list = loaded("loops-objects.db", objects)
time("lua.objects", list, function() return list:objects() end)
local one = loaded("loops-params.db", wide)
time("lua.params", one, function() return one:params("Device.Wide.") end)
