-- The qelvo Lua module: every function, its failures, the sample database's
-- round trip, and locked updates against concurrent writers.
--   lua test_qelvo.lua MODULE_DIR SCRATCH_DIR SAMPLE_DB
local t = dofile(arg[0]:gsub("test_qelvo%.lua$", "support.lua"))
local qelvo = t.qelvo
local eq, fails, raises, case = t.eq, t.fails, t.raises, t.case

qelvo.setlog(0, 0)  -- the failures below are expected: no diagnostic lines

-- Two radios and an object without parameters.
local function fixture()
  local db = qelvo.new()
  assert(db:add("Device.WiFi.Radio.1."))
  assert(db:edit("Device.WiFi.Radio.1.", "Channel", "6"))
  assert(db:edit("Device.WiFi.Radio.1.", "Enable", "true"))
  assert(db:add("Device.WiFi.Radio.2."))
  assert(db:edit("Device.WiFi.Radio.2.", "Channel", "36"))
  assert(db:add("Device.IP."))
  return db
end

local function names(db)
  local out = {}
  for name in db:objects() do out[#out + 1] = name end
  return table.concat(out, " ")
end

local function params(db, obj, n)
  local out = {}
  for param, value in db:params(obj, n) do out[#out + 1] = param .. "=" .. value end
  return table.concat(out, " ")
end

-- ---- Reading and changing -----------------------------------------------------

case("get follows the occurrence rule and says why it found nothing", function()
  local db = fixture()
  eq(db:get("Radio", "Channel"), "6", "first candidate")
  eq(db:get("Radio", "Channel", 1), "6", "occurrence 1")
  eq(db:get("Radio", "Channel", 2), "36", "occurrence 2")
  eq(db:get("Device.", "Channel"), "6", "occurrence 0 searches on")
  fails('no object whose name contains "Modem"', db:get("Modem", "Channel"))
  fails('no object number 3 whose name contains "Radio" (there are 2)', db:get("Radio", "Channel", 3))
  fails('object number 2 whose name contains "Radio" has no parameter "Enable"', db:get("Radio", "Enable", 2))
  fails('no object whose name contains "IP" has a parameter "Channel"', db:get("IP", "Channel"))
  fails("no object", db:get("Radio", "channel"))  -- names are case-sensitive
end)

case("set changes an existing parameter only", function()
  local db = fixture()
  eq(db:set("Radio", "Channel", "11"), true)
  eq(db:get("Radio", "Channel", 1), "11")
  eq(db:set("Radio", "Channel", 40, 2), true, "a number converts")
  eq(db:get("Radio", "Channel", 2), "40")
  fails('has a parameter "Mode"', db:set("Radio", "Mode", "ax"))
  eq(params(db, "Radio.1."), "Channel=11 Enable=true", "nothing appended")
  fails("value is longer than 127 characters", db:set("Radio", "Channel", ("x"):rep(128)))
  eq(db:get("Radio", "Channel"), "11", "kept after a refused value")
  eq(db:set("Radio", "Channel", ("x"):rep(127)), true)
end)

case("edit sets or appends a parameter of the object of that exact name", function()
  local db = fixture()
  eq(db:edit("Device.WiFi.Radio.1.", "Channel", "1"), true)
  eq(db:edit("Device.WiFi.Radio.1.", "Mode", "ax"), true)
  eq(params(db, "Radio.1."), "Channel=1 Enable=true Mode=ax")
  fails('no object named "Radio"', db:edit("Radio", "Channel", "1"))
  fails("value is longer than 127 characters", db:edit("Device.IP.", "Address", ("x"):rep(128)))
  fails("parameter name is longer than 255 characters", db:edit("Device.IP.", ("p"):rep(256), "1"))
  eq(params(db, "Device.IP."), "", "nothing appended")
  eq(db:edit("Device.IP.", ("p"):rep(255), ("v"):rep(127)), true)
end)

case("add appends an object", function()
  local db = fixture()
  eq(db:add("Device.NAT."), true)
  eq(db:add("Device.NAT."), true, "names may repeat, as in the library")
  eq(names(db), "Device.WiFi.Radio.1. Device.WiFi.Radio.2. Device.IP. Device.NAT. Device.NAT.")
  fails("object name is longer than 255 characters", db:add(("o"):rep(256)))
  eq(db:add(("o"):rep(255)), true)
end)

case("delete removes an object or every parameter of a name, keeping the order", function()
  local db = fixture()
  eq(db:edit("Device.WiFi.Radio.1.", "Mode", "ax"), true)
  eq(db:delete("Device.WiFi.Radio.1.", "Enable"), true)
  eq(names(db), "Device.WiFi.Radio.1. Device.WiFi.Radio.2. Device.IP.")
  eq(params(db, "Radio.1."), "Channel=6 Mode=ax")
  eq(params(db, "Radio.2."), "Channel=36")
  fails('object "Device.WiFi.Radio.1." has no parameter "Enable"', db:delete("Device.WiFi.Radio.1.", "Enable"))
  eq(db:delete("Device.WiFi.Radio.2."), true)
  eq(names(db), "Device.WiFi.Radio.1. Device.IP.")
  fails('no object named "Device.WiFi.Radio.2."', db:delete("Device.WiFi.Radio.2."))
  fails('no object named "Radio"', db:delete("Radio", "Channel"))
end)

case("merge brings another list in by name", function()
  local db, other = fixture(), qelvo.new()
  assert(other:add("Device.WiFi.Radio.1."))
  assert(other:edit("Device.WiFi.Radio.1.", "Channel", "1"))
  assert(other:add("Device.NAT."))
  eq(db:merge(other), true)
  eq(db:get("Radio.1.", "Channel"), "1")
  eq(names(db), "Device.WiFi.Radio.1. Device.WiFi.Radio.2. Device.IP. Device.NAT.")
  eq(names(other), "Device.WiFi.Radio.1. Device.NAT.", "the other list keeps its objects")
  raises("qelvo.list expected", function() return db:merge({}) end)
end)

case("objects and params walk in list order", function()
  local db = fixture()
  eq(names(db), "Device.WiFi.Radio.1. Device.WiFi.Radio.2. Device.IP.")
  eq(params(db, "Radio"), "Channel=6 Enable=true", "the first matching object by default")
  eq(params(db, "Radio", 2), "Channel=36")
  eq(params(db, "Radio", 3), "", "no such object: no rounds")
  eq(params(db, "Device.IP."), "")
  eq(names(qelvo.new()), "")
  raises("the first object is number 1", function() return db:params("Radio", 0) end)
  -- A change during the loop never leaves it on a released record.
  local seen = {}
  for name in db:objects() do
    seen[#seen + 1] = name
    if name == "Device.WiFi.Radio.1." then assert(db:delete(name)) end
  end
  eq(table.concat(seen, " "), "Device.WiFi.Radio.1. Device.IP.")
end)

-- A loop steps on from the record it gave last until a call adds or removes
-- records; then it finds its place again by position, as a walk from the
-- head would. Each change here is made after the first round.
case("loops after a change go on from the same position", function()
  local objects = function(db) return db:objects() end
  local radio1 = function(db) return db:params("Radio.1.") end
  local cases = {
    {objects, function(db) assert(db:delete("Device.IP.")) end, "Device.WiFi.Radio.1. Device.WiFi.Radio.2."},
    {objects, function(db) assert(db:add("Device.NAT.")) end,
     "Device.WiFi.Radio.1. Device.WiFi.Radio.2. Device.IP. Device.NAT."},
    {objects, function(db)
       for _, name in ipairs({"Device.WiFi.Radio.1.", "Device.WiFi.Radio.2.", "Device.IP."}) do
         assert(db:delete(name))
       end
     end, "Device.WiFi.Radio.1."},
    {objects, function() collectgarbage() end, "Device.WiFi.Radio.1. Device.WiFi.Radio.2. Device.IP."},
    {radio1, function(db) assert(db:delete("Device.WiFi.Radio.1.", "Channel")) end, "Channel=6"},
    {radio1, function(db) assert(db:edit("Device.WiFi.Radio.1.", "Mode", "ax")) end,
     "Channel=6 Enable=true Mode=ax"},
    {radio1, function(db) assert(db:delete("Device.WiFi.Radio.1.")) end, "Channel=6"},
    {radio1, function(db) assert(db:set("Radio.1.", "Enable", "false")) end, "Channel=6 Enable=false"},
  }
  for i, c in ipairs(cases) do
    local db, seen = fixture(), {}
    for name, value in c[1](db) do
      seen[#seen + 1] = value and name .. "=" .. value or name
      if #seen == 1 then c[2](db) end
    end
    eq(table.concat(seen, " "), c[3], "case " .. i)
  end
end)

case("totable gives every object with its parameters", function()
  t.same(fixture():totable(), {
    {name = "Device.WiFi.Radio.1.", params = {{name = "Channel", value = "6"}, {name = "Enable", value = "true"}}},
    {name = "Device.WiFi.Radio.2.", params = {{name = "Channel", value = "36"}}},
    {name = "Device.IP.", params = {}},
  })
  t.same(qelvo.new():totable(), {})
end)

-- ---- Files -------------------------------------------------------------------------

case("store and load round-trip a list", function()
  local path = t.file("fixture.db")
  eq(fixture():store(path), true)
  eq(t.read(path), "Object_0=Device.WiFi.Radio.1.\nChannel_0=6\nEnable_0=true\n" ..
                   "Object_1=Device.WiFi.Radio.2.\nChannel_1=36\nObject_2=Device.IP.\n")
  local db = assert(qelvo.load(path))
  t.same(db:totable(), fixture():totable())
end)

case("the sample database loads and stores back to the same bytes", function()
  local bytes = t.read(t.sample)
  local db = assert(qelvo.load(t.sample))
  local objects = 0
  for _ in db:objects() do objects = objects + 1 end
  local _, objectLines = bytes:gsub("\nObject_%d+=", "")
  eq(objects, objectLines + (bytes:find("^Object_%d+=") and 1 or 0), "objects")
  local copy = t.file("sample-copy.db")
  eq(db:store(copy), true)
  eq(t.read(copy) == bytes, true, "stored copy equals the sample")
end)

case("load and store failures are nil and a message", function()
  fails('cannot read "' .. t.scratch .. '/missing.db": No such file or directory', qelvo.load(t.file("missing.db")))
  local bad = t.file("bad.db")
  t.write(bad, "Object=Device.\n")
  fails('"' .. bad .. '" is not a database file the library can load', qelvo.load(bad))
end)

-- A failed store says which text the file cannot carry, else the system's
-- reason for the file.
case("a failed store names the text or the file's problem", function()
  local path = t.file("unstorable.db")
  local texts = {
    {function(db) return db:edit("Device.IP.", "Address", "1\n2") end,
     'cannot store to "' .. path .. '": the value of parameter "Address" of object "Device.IP." contains a newline'},
    {function(db) return db:edit("Device.IP.", "a=b", "1") end,
     'cannot store to "' .. path .. '": parameter name "a=b" of object "Device.IP." contains \'=\''},
    {function(db) return db:add("Device.\nX.") end,
     'cannot store to "' .. path .. '": object name "Device.\nX." contains a newline'},
  }
  for _, c in ipairs(texts) do
    local db = fixture()
    assert(c[1](db))
    fails(c[2], db:store(path))
    eq(t.exists(path), false, "nothing written")
  end
  fails('cannot store to "' .. t.scratch .. '/no/such/dir.db": No such file or directory',
        fixture():store(t.scratch .. "/no/such/dir.db"))
  fails('cannot store to "' .. t.scratch .. '": not a regular file', fixture():store(t.scratch))
  local update = t.file("unstorable-update.db")
  fails('cannot store to "' .. update .. '": the value of parameter "Name" of object "Device." contains a newline',
        qelvo.update(update, function(db) return db:add("Device.") and db:edit("Device.", "Name", "a\nb") end))
end)

-- Past a file size limit the store fails with the system's reason, as any
-- failed write does, instead of the limit's signal ending the host; the
-- host's own disposition of that signal is back afterwards.
case("a store past a file size limit fails with its reason and leaves the file", function()
  -- A directory of its own: the other Lua tests run beside this one, and
  -- their temporaries must neither be removed nor counted here.
  local dir = t.scratch .. "/limited"
  os.execute(string.format("rm -rf %q; mkdir %q", dir, dir))
  local path = dir .. "/limited.db"
  local lines = {}
  for i = 0, 3999 do
    lines[#lines + 1] = string.format("Object_%d=Device.X.%d.\nName_%d=%s\n", i, i, i, string.rep("v", 60))
  end
  local content = table.concat(lines)
  t.write(path, content)
  local big = dir .. "/big"
  local command = string.format("ulimit -f 100; %q %q %q %q %q - %q %q; echo status $?", t.interpreter,
                                t.here .. "/limited_store.lua", t.moduleDir, dir, t.sample, path, big)
  local pipe = assert(io.popen(command))
  local out = pipe:read("*a")
  pipe:close()
  local tooLarge = 'cannot store to "' .. path .. '": File too large'
  eq(out, "store\tnil\t" .. tooLarge .. "\nupdate\tnil\t" .. tooLarge .. "\nstatus 153\n")
  eq(t.read(path) == content, true, "the database is unchanged")
  local left = assert(io.popen("ls -A " .. string.format("%q", dir) .. " | grep -c '^\\.qelvo-'"))
  eq(left:read("*a"), "0\n", "no temporary file left")
  left:close()
end)

-- ---- Lifetime and arguments -----------------------------------------------------

case("close releases the list; later use raises", function()
  local db = fixture()
  eq(tostring(db), "qelvo list (3 objects)")
  local walk = db:objects()
  db:close()
  eq(tostring(db), "qelvo list (closed)")
  db:close()  -- again: nothing
  for _, use in ipairs({
    function() return db:get("Radio", "Channel") end,
    function() return db:set("Radio", "Channel", "1") end,
    function() return db:edit("Device.IP.", "A", "1") end,
    function() return db:add("X.") end,
    function() return db:delete("Device.IP.") end,
    function() return db:merge(qelvo.new()) end,
    function() return qelvo.new():merge(db) end,
    function() return db:store(t.file("closed.db")) end,
    function() return db:objects() end,
    function() return db:params("Radio") end,
    function() return db:totable() end,
    walk,
  }) do raises("attempt to use a closed qelvo list", use) end
  -- Lists that are never closed go with the collector.
  for _ = 1, 50 do fixture() end
  collectgarbage()
  collectgarbage()
end)

if _VERSION >= "Lua 5.4" then
  case("a to-be-closed list is released at the end of its scope", function()
    local kept
    assert(load([[
      local qelvo, keep = ...
      local db <close> = qelvo.new()
      keep(db)
    ]]))(qelvo, function(db) kept = db end)
    eq(tostring(kept), "qelvo list (closed)")
  end)
end

case("wrong argument types raise; other bad values are nil and a message", function()
  local db = fixture()
  local cases = {
    {"qelvo.list expected", function() return db.get({}, "Radio", "Channel") end},
    {"bad argument #1 to 'get'", function() return db:get({}, "Channel") end},
    {"bad argument #2 to 'get'", function() return db:get("Radio") end},
    {"bad argument #3 to 'get'", function() return db:get("Radio", "Channel", "first") end},
    {"bad argument #3 to 'get'", function() return db:get("Radio", "Channel", -1) end},
    {"bad argument #3 to 'set'", function() return db:set("Radio", "Channel", true) end},
    {"bad argument #3 to 'edit'", function() return db:edit("Device.IP.", "A", nil) end},
    {"bad argument #1 to 'add'", function() return db:add(nil) end},
    {"bad argument #2 to 'delete'", function() return db:delete("Device.IP.", {}) end},
    {"bad argument #1 to 'merge'", function() return db:merge("other") end},
    {"bad argument #1 to 'store'", function() return db:store() end},
    {"bad argument #2 to 'params'", function() return db:params("Radio", "second") end},
    {"bad argument #1 to 'load'", function() return qelvo.load(nil) end},
    {"bad argument #2 to 'update'", function() return qelvo.update(t.file("x.db"), "not a function") end},
    {"bad argument #3 to 'update'", function() return qelvo.update(t.file("x.db"), function() end, -1) end},
    {"bad argument #1 to 'setlog'", function() return qelvo.setlog("loud", 1) end},
    {"bad argument #2 to 'setlog'", function() return qelvo.setlog(3, 70000) end},
  }
  for _, c in ipairs(cases) do raises(c[1], c[2]) end
  fails("holds a NUL byte", db:add("Device.\0Hidden."))
  fails("holds a NUL byte", db:edit("Device.IP.", "A", "1\0002"))
  eq(names(db), "Device.WiFi.Radio.1. Device.WiFi.Radio.2. Device.IP.", "nothing appended")
end)

case("setlog sets the two globals and gives the previous ones", function()
  local level, kind = qelvo.setlog(3, 2)
  eq(level, 0)
  eq(kind, 0)
  level, kind = qelvo.setlog(0, 0)
  eq(level, 3)
  eq(kind, 2)
end)

-- ---- Locked updates -------------------------------------------------------------------

case("update loads, lets the function change, and stores only on true", function()
  local path = t.file("update.db")
  eq(qelvo.update(path, function(db)
    eq(names(db), "", "a missing file is an empty list")
    return db:add("Device.") and db:edit("Device.", "Name", "one")
  end), true)
  eq(t.read(path), "Object_0=Device.\nName_0=one\n")
  eq(t.exists(path .. ".lock"), true)

  fails("the function did not return true: nothing stored", qelvo.update(path, function(db)
    assert(db:edit("Device.", "Name", "two"))
    return false
  end))
  eq(t.read(path), "Object_0=Device.\nName_0=one\n")

  fails("contains a newline", qelvo.update(path, function(db) return db:edit("Device.", "Name", "a\nb") end))
  eq(t.read(path), "Object_0=Device.\nName_0=one\n")

  -- A failed call's message, returned as the function's second result.
  for _, c in ipairs({
    {function(db) return db:edit("Missing.", "Name", "x") end, 'nothing stored: no object named "Missing."'},
    {function(db) return db:set("Device.", "Missing", "x") end, 'nothing stored: no object whose name contains'},
    {function() return false, "the agent said no" end, "nothing stored: the agent said no"},
    {function() return nil, 42 end, "nothing stored: 42"},
  }) do
    fails(c[2], qelvo.update(path, c[1]))
    eq(t.read(path), "Object_0=Device.\nName_0=one\n")
  end

  local bad = t.file("bad-update.db")
  t.write(bad, "Name_0=orphan\n")
  local ran = false
  fails("is not a database file the library can load", qelvo.update(bad, function() ran = true return true end))
  eq(ran, false, "the function ran on a file that does not load")
end)

case("update excludes other writers and raises the function's error after unlocking", function()
  local path = t.file("held.db")
  t.write(path, "Object_0=Device.\n")
  local kept
  eq(qelvo.update(path, function(db)
    kept = db
    fails('"' .. path .. '" is locked by another writer', qelvo.update(path, function() return true end, 0))
    return true
  end), true)
  raises("attempt to use a closed qelvo list", kept.get, kept, "Device.", "Name")

  raises("boom", qelvo.update, path, function(db)
    assert(db:edit("Device.", "Name", "lost"))
    error("boom")
  end)
  eq(t.read(path), "Object_0=Device.\n", "nothing written")
  eq(qelvo.update(path, function(db) return db:edit("Device.", "Name", "kept") end, 0), true, "lock released")
  eq(t.read(path), "Object_0=Device.\nName_0=kept\n")
end)

case("update refuses a lock path that is no regular file at once, whatever the wait", function()
  local path = t.file("fifo.db")
  t.write(path, "Object_0=Device.\n")
  assert(os.execute("mkfifo '" .. path .. ".lock'"))
  local ran = false
  fails('cannot lock "' .. path .. '": ' .. path .. '.lock: not a regular file',
        qelvo.update(path, function() ran = true return true end, 30))
  eq(ran, false, "the function ran without the lock")
  os.remove(path .. ".lock")
end)

case("update through a dangling link creates its target and keeps the link", function()
  local dir = t.scratch .. "/linked"
  os.execute("rm -rf '" .. dir .. "'")
  assert(os.execute("mkdir -p '" .. dir .. "/sub' && ln -s sub/new.db '" .. dir .. "/dangling'"))
  eq(qelvo.update(dir .. "/dangling", function(db) return db:add("A") and db:edit("A", "p", "1") end), true)
  eq(t.read(dir .. "/sub/new.db"), "Object_0=A\np_0=1\n")
  local kind = io.popen("stat -c %F '" .. dir .. "/dangling'"):read("*l")
  eq(kind, "symbolic link", "the link stays a link")
end)

-- Writers of every kind at once; each row gives the shell command of one
-- writer process that sets parameter W<writer>_<i> to <writer>-<i> for i
-- from 1 to count, then prints "done".
local writerKinds = {
  {name = "Lua qelvo.update", command = function(path, writer, count)
    return string.format("%q %q %q %q %q - %q %q %d", t.interpreter, t.here .. "/writer.lua", t.moduleDir,
                         t.scratch, t.sample, path, writer, count)
  end},
}

-- The qelvo tool takes the same lock (when the build has the tool).
if t.tool then
  writerKinds[#writerKinds + 1] = {name = "qelvo set", command = function(path, writer, count)
    return string.format("for i in $(seq 1 %d); do %q set %q Device.Test. W%s_$i %s-$i --create --wait 120 " ..
                         "|| exit 1; done; echo done", count, t.tool, path, writer, writer)
  end}
end

case("concurrent writers lose nothing", function()
  local path = t.file("concurrent.db")
  local writers, count = 4 * #writerKinds, 25
  local running = {}
  for w = 1, writers do
    local kind = writerKinds[(w - 1) % #writerKinds + 1]
    running[w] = {kind = kind.name, pipe = assert(io.popen(kind.command(path, "p" .. w, count)))}
  end
  -- This process writes too while they run.
  for i = 1, count do
    assert(qelvo.update(path, function(db) return t.setParam(db, "Device.Test.", "Wmain_" .. i, "main-" .. i) end, 120))
  end
  for w, r in ipairs(running) do
    eq(r.pipe:read("*a"), "done\n", "writer " .. w .. " (" .. r.kind .. ")")
    r.pipe:close()
  end
  local db = assert(qelvo.load(path))
  local total = 0
  for _ in db:params("Device.Test.") do total = total + 1 end
  eq(total, (writers + 1) * count, "parameters")
  eq(names(db), "Device.Test.")
  for i = 1, count do
    eq(db:get("Device.Test.", "Wmain_" .. i), "main-" .. i)
    for w = 1, writers do eq(db:get("Device.Test.", "Wp" .. w .. "_" .. i), "p" .. w .. "-" .. i) end
  end
end)

-- ---- Changes and watches ---------------------------------------------------------

-- A change record as a line, for comparing lists of them.
local function changeLines(changes)
  local out = {}
  for _, c in ipairs(changes) do
    out[#out + 1] = table.concat({c.change, c.object, tostring(c.occurrence), c.parameter or "",
                                  c.value or "", c.old or "", c.new or ""}, "|")
  end
  return table.concat(out, "\n")
end

case("diff reports each difference as a record, occurrences counted by name", function()
  local a, b = fixture(), fixture()
  assert(b:set("Radio", "Channel", "11", 2))
  assert(b:delete("Device.IP."))
  assert(b:add("Device.WiFi.Radio.1."))
  assert(b:edit("Device.WiFi.Radio.1.", "Enable", "false"))  -- the first of the two
  assert(b:delete("Device.WiFi.Radio.1.", "Channel"))
  eq(changeLines(qelvo.diff(a, a)), "", "a list against itself")
  eq(changeLines(qelvo.diff(a, b)), table.concat({
    "removed|Device.WiFi.Radio.1.|1|Channel|6||",
    "changed|Device.WiFi.Radio.1.|1|Enable||true|false",
    "changed|Device.WiFi.Radio.2.|1|Channel||36|11",
    "removed|Device.IP.|1||||",
    "added|Device.WiFi.Radio.1.|2||||",
  }, "\n"))
  raises("closed", qelvo.diff, (function() local c = qelvo.new(); c:close(); return c end)(), a)
end)

case("a watch reports each replacement, a removal and a version that does not load", function()
  local path = t.file("watched.db")
  local first = fixture()
  assert(first:store(path))
  local w = assert(qelvo.watch(path))
  eq(type(w:fd()), "number")
  eq(changeLines(w:changes(0)), "", "nothing yet")
  assert(qelvo.update(path, function(db) return db:set("Radio", "Channel", "1") end))
  eq(changeLines(w:changes(5)), "changed|Device.WiFi.Radio.1.|1|Channel||6|1")
  assert(first:store(path))
  assert(first:store(path))  -- two replacements, one set back to the first version
  eq(changeLines(w:changes(5)), "changed|Device.WiFi.Radio.1.|1|Channel||1|6")
  t.write(path, "Object_0=A\np_0=1\nq_1=2\n")  -- a parameter of an object not there
  fails("is not a database file the library can load", w:changes(5))
  os.remove(path)
  local removed = w:changes(5)
  eq(#removed, 6, "three objects and three parameters removed")
  w:close()
  w:close()
  raises("closed qelvo watch", w.changes, w)
  fails("cannot watch", qelvo.watch(t.scratch .. "/no-such-dir/x.db"))
end)

t.run()
