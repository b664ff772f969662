-- A writer process for the concurrency case: COUNT locked updates of the
-- database, each setting its own parameter, then "done" on standard output.
--   lua writer.lua MODULE_DIR SCRATCH_DIR SAMPLE_DB - DATABASE WRITER COUNT
local t = dofile(arg[0]:gsub("writer%.lua$", "support.lua"))
local qelvo = t.qelvo
local path, writer, count = arg[5], arg[6], tonumber(arg[7])

for i = 1, count do
  local ok, err = qelvo.update(path, function(db)
    return t.setParam(db, "Device.Test.", "W" .. writer .. "_" .. i, writer .. "-" .. i)
  end, 120)
  if not ok then
    io.stderr:write("writer " .. writer .. ": " .. tostring(err) .. "\n")
    os.exit(1)
  end
end
print("done")
