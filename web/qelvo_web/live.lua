-- An object's state for the live page: as JSON, answered at once (the
-- page polls it), or as server-sent events that follow the change feed.
local escape = require "qelvo_web.escape"
local store = require "qelvo_web.store"

local M = {}

-- {"params":[["name","value"],...]}, or {"gone":true}, or {"error":"..."}.
function M.state(qelvo, path, name, n)
  local db, err = qelvo.load(path)
  if not db then return '{"error":' .. escape.json(err) .. "}" end
  local params = store.object(db, name, n)
  db:close()
  if not params then return '{"gone":true}' end
  local out = {}
  for i, p in ipairs(params) do
    out[i] = "[" .. escape.json(p[1]) .. "," .. escape.json(p[2]) .. "]"
  end
  return '{"params":[' .. table.concat(out, ",") .. "]}"
end

-- Events until `seconds` have passed (the browser then reconnects): the
-- state at once, then each new state; a comment line now and then finds a
-- page that has gone.
function M.events(qelvo, path, name, n, seconds, write)
  local watch, err = qelvo.watch(path)
  if not watch then
    -- The browser tries again, less often.
    write("retry: 5000\n\ndata: " .. '{"error":' .. escape.json(err) .. "}\n\n")
    return
  end
  write("retry: 500\n\n")
  local last = M.state(qelvo, path, name, n)
  write("data: " .. last .. "\n\n")
  local started = os.time()
  while os.time() - started < seconds do
    local changes = watch:changes(math.max(1, math.min(5, seconds - (os.time() - started))))
    if changes and #changes == 0 then
      write(": idle\n\n")
    else
      local now = M.state(qelvo, path, name, n)
      if now ~= last then write("data: " .. now .. "\n\n") end
      last = now
    end
  end
  watch:close()
end

return M
