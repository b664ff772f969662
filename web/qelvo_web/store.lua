-- The database as the pages see it: objects by exact name and number
-- (the n-th object of that name), read from a load, written through
-- qelvo.update so that no writer loses another's change.
local qelvo = require "qelvo"

local M = {}

local waitSeconds = 5

local function contains(name, piece)
  return name:find(piece, 1, true) ~= nil
end

-- The list's objects in one walk: its own loops start again from the head
-- at every step, a walk of n^2/2 objects over the whole list.
local function all(db)
  return db:totable()
end

-- The n-th object named exactly `name`, and its position among the objects
-- whose names contain `name`: the occurrence that get and set take.
local function find(objects, name, n)
  local containing, exact = 0, 0
  for _, object in ipairs(objects) do
    if contains(object.name, name) then
      containing = containing + 1
      if object.name == name then
        exact = exact + 1
        if exact == n then return object, containing end
      end
    end
  end
  return nil
end

local function locate(db, name, n)
  return select(2, find(all(db), name, n))
end

-- Why there is no such object, in the module's words (an empty list has no
-- object of any name).
function M.missing(name, n)
  if n == 1 then return select(2, qelvo.new():edit(name, "", "")) end
  return string.format('no object number %d named "%s"', n, name)
end

-- The page of object names containing `filter` (every name when empty):
-- { names = { {name, n}, ... }, total, page, pages }.
function M.list(db, filter, page, size)
  local seen, names, total = {}, {}, 0
  local first = (page - 1) * size
  for _, object in ipairs(all(db)) do
    local name = object.name
    seen[name] = (seen[name] or 0) + 1
    if filter == "" or contains(name, filter) then
      if total >= first and total < first + size then names[#names + 1] = { name, seen[name] } end
      total = total + 1
    end
  end
  return { names = names, total = total, page = page, pages = math.max(1, math.ceil(total / size)) }
end

-- The object's parameters, { {name, value}, ... }; nil when it is not there.
function M.object(db, name, n)
  local object = find(all(db), name, n)
  if not object then return nil end
  local params = {}
  for i, p in ipairs(object.params) do
    params[i] = { p.name, p.value }
  end
  return params
end

-- Runs a change under the writers' lock. The change fills `outcome` and
-- returns true to store; what comes back is the outcome, with `stored`, or
-- `message` when the update or the store refused.
local function update(path, change)
  local outcome = {}
  local ok, err = qelvo.update(path, function(db)
    return change(db, outcome)
  end, waitSeconds)
  outcome.stored = ok == true
  if not ok and not outcome.message and not outcome.conflict then outcome.message = err end
  return outcome
end

-- `conflict` is set when the stored value is not `was` any more: `current`
-- holds the value now stored (nil when the parameter is gone).
local function check(db, outcome, name, n, param, was)
  local at = locate(db, name, n)
  if not at then
    outcome.message = M.missing(name, n)
    return nil
  end
  local current = db:get(name, param, at)
  if current ~= was then
    outcome.conflict, outcome.current = true, current
    return nil
  end
  return at
end

-- Ends a change with what the module said: true to store, else its reason.
local function result(outcome, ok, err)
  outcome.message = err
  return ok == true
end

function M.change(path, name, n, param, was, value)
  return update(path, function(db, outcome)
    local at = check(db, outcome, name, n, param, was)
    return at ~= nil and result(outcome, db:set(name, param, value, at))
  end)
end

-- Adding and deleting go by exact name, which the module takes for the
-- first object of that name.
local function firstOnly(path, n, change)
  return update(path, function(db, outcome)
    if n ~= 1 then
      outcome.message = "only the first object of a name takes new parameters or loses them here"
      return false
    end
    return change(db, outcome)
  end)
end

function M.add(path, name, n, param, value)
  return firstOnly(path, n, function(db, outcome)
    local at = locate(db, name, n)
    local current = at and db:get(name, param, at)
    if current then
      -- Someone else added it since the page was shown: keep theirs.
      outcome.conflict, outcome.current = true, current
      return false
    end
    return result(outcome, db:edit(name, param, value))
  end)
end

function M.delete(path, name, n, param, was)
  return firstOnly(path, n, function(db, outcome)
    return check(db, outcome, name, n, param, was) ~= nil and result(outcome, db:delete(name, param))
  end)
end

return M
