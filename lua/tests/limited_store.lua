-- Stores under a file size limit the caller set (ulimit -f): db:store and
-- qelvo.update each print their result, then the process writes past the
-- limit itself, which the signal's own default, put back, must end.
--   lua limited_store.lua MODULE_DIR SCRATCH_DIR SAMPLE_DB - DATABASE BIGFILE
local t = dofile(arg[0]:gsub("limited_store%.lua$", "support.lua"))
local qelvo = t.qelvo
local path, big = arg[5], arg[6]

local db = assert(qelvo.load(path))
print("store", db:store(path))
print("update", qelvo.update(path, function(list) return list:edit("Device.X.1.", "Name", "w") end))
io.stdout:flush()
local f = assert(io.open(big, "wb"))
f:write(string.rep("x", 1024 * 1024))
f:close()
print("not ended")
