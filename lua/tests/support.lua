-- What the Lua tests share: the module from the build, a scratch directory,
-- files, and a small runner of named cases.
--   local t = dofile(".../support.lua")   -- arg: MODULE_DIR SCRATCH_DIR SAMPLE_DB
local t = {}

-- The tool's path is optional (the build without the tool passes none).
t.moduleDir, t.scratch, t.sample, t.tool = arg[1], arg[2], arg[3], arg[4]
assert(t.moduleDir and t.scratch and t.sample, "usage: lua SCRIPT MODULE_DIR SCRATCH_DIR SAMPLE_DB [TOOL]")
package.cpath = t.moduleDir .. "/?.so"
t.qelvo = require "qelvo"
t.interpreter = arg[-1]
t.here = arg[0]:match("^(.*)/[^/]*$") or "."

function t.read(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

function t.write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

function t.exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

-- A fresh path in the scratch directory (the file and its lock file removed).
function t.file(name)
  local path = t.scratch .. "/" .. name
  os.remove(path)
  os.remove(path .. ".lock")
  return path
end

-- Sets a parameter of the object of that name, appending the object when
-- it is missing, as the tool's set --create does.
function t.setParam(db, obj, param, value)
  if db:edit(obj, param, value) then return true end
  return db:add(obj) and db:edit(obj, param, value)
end

-- A word for a value in messages: strings quoted, the rest as tostring.
local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

function t.eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what or "value", show(got), show(want)), 2)
  end
end

-- Deep comparison of plain tables.
local function same(a, b)
  if type(a) ~= "table" or type(b) ~= "table" then return a == b end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k in pairs(b) do if a[k] == nil then return false end end
  return true
end

function t.same(got, want, what)
  if not same(got, want) then error((what or "tables") .. " differ", 2) end
end

-- An ordinary failure: nil and a message that holds the given words.
function t.fails(words, ok, message)
  if ok ~= nil or type(message) ~= "string" or not message:find(words, 1, true) then
    error(string.format("want nil and a message with %s, got %s, %s", show(words), show(ok), show(message)), 2)
  end
end

-- A Lua error whose message holds the given words.
function t.raises(words, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok or not tostring(err):find(words, 1, true) then
    error(string.format("want an error with %s, got %s", show(words), ok and "none" or show(tostring(err))), 2)
  end
end

local cases = {}
function t.case(name, fn) cases[#cases + 1] = {name = name, fn = fn} end

-- Runs every case and exits 1 when any failed.
function t.run()
  local failed = 0
  for _, c in ipairs(cases) do
    local ok, err = xpcall(c.fn, debug.traceback)
    if ok then
      print("ok     " .. c.name)
    else
      failed = failed + 1
      print("FAILED " .. c.name .. "\n" .. tostring(err))
    end
  end
  print(string.format("%s: %d of %d cases failed", _VERSION, failed, #cases))
  os.exit(failed == 0 and 0 or 1)
end

return t
