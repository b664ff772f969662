-- A long loop of loads and closes, lists left to the collector, updates and
-- failures, for a leak checker watching the interpreter (valgrind, or the
-- sanitizers' leak check).
--   lua leak_loop.lua MODULE_DIR SCRATCH_DIR SAMPLE_DB [TOOL [ROUNDS]]
local t = dofile(arg[0]:gsub("leak_loop%.lua$", "support.lua"))
local qelvo = t.qelvo
local rounds = tonumber(arg[5]) or 100

qelvo.setlog(0, 0)
local path = t.file("leak.db")
for round = 1, rounds do
  local db = assert(qelvo.load(t.sample))
  if round % 2 == 0 then db:close() end  -- the others go with the collector
  local small = qelvo.new()
  assert(small:add("Device."))
  assert(small:edit("Device.", "Round", tostring(round)))
  assert(small:edit("Device.", "Gone", "x"))
  assert(small:delete("Device.", "Gone"))
  small:totable()
  assert(small:store(path))
  assert(qelvo.update(path, function(list) return list:edit("Device.", "Round", "u" .. round) end))
  assert(not qelvo.update(path, function() return false end))
  pcall(qelvo.update, path, function() error("raised") end)
  assert(not qelvo.load(path .. ".missing"))
  if round % 10 == 0 then collectgarbage() end
end
collectgarbage()
print("leak loop: " .. rounds .. " rounds")
