#!/usr/bin/env lua
-- qelvo's web pages, a CGI program: the objects of one database, found by
-- name, each with its parameters to change, add or delete.
--
-- A launcher may set QELVO_WEB = { db = path, hosts = { "router.lan", ... } }
-- and package.cpath before running this file; else QELVO_WEB_DB names the
-- database, and /etc/agent.db is the default.
local here = (debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".")
package.path = here .. "/?.lua;" .. package.path

local config = QELVO_WEB or {}
local db = config.db or os.getenv("QELVO_WEB_DB") or "/etc/agent.db"
local pageSize = config.pageSize or 50

-- First, so that a module that does not load is a response (the others need it).
local found, qelvo = pcall(require, "qelvo")
if not found then
  io.stderr:write(tostring(qelvo), "\n")
  io.write("Status: 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
    "the qelvo module cannot be loaded\n")
  return
end
local escape = require "qelvo_web.escape"
local guard = require "qelvo_web.guard"
local live = require "qelvo_web.live"
local pages = require "qelvo_web.pages"
local request = require "qelvo_web.request"
local store = require "qelvo_web.store"

local function respond(r, status, kind, body, extra)
  io.write(guard.headers(r, status, kind, extra), body)
end

local html = "text/html; charset=utf-8"

local setCookie  -- the header that gives a new session its token

local function page(r, status, body)
  respond(r, status, html, body, setCookie and { setCookie } or nil)
end

-- The object named by a request's fields (hex, from a form) or query (text).
local function objectOf(fields, hexed)
  local name = fields.o and (hexed and escape.unhex(fields.o) or fields.o)
  local n = tonumber(fields.n or "1")
  if not name or not n or n < 1 or n ~= math.floor(n) then return nil end
  return name, n
end

local function loadOrFail(r, s)
  local list, err = qelvo.load(db)
  if not list then page(r, "500 Internal Server Error", pages.message(s, "The database cannot be read", err)) end
  return list
end

local flashes = { saved = "Saved.", added = "Added.", deleted = "Deleted." }

local function objectPage(r, s, name, n, view, status)
  local list = loadOrFail(r, s)
  if not list then return end
  local params = store.object(list, name, n)
  list:close()
  if not params then
    page(r, "404 Not Found", pages.message(s, "No such object", store.missing(name, n)))
    return
  end
  view = view or {}
  view.name, view.n, view.params = name, n, params
  -- Values of the request, re-found by name after a reload of the list.
  if view.byName then
    view.problems, view.shown = {}, {}
    for i, p in ipairs(params) do
      local entry = view.byName[p[1]]
      if entry then view.problems[i], view.shown[i] = entry.problem, entry.shown end
    end
  end
  s.mainAttributes = ' data-live="' .. (qelvo.watch and "events" or "poll") .. '" data-src="'
    .. escape.html(pages.objectUrl(s, name, n, qelvo.watch and "&events=1" or "&state=1")) .. '"'
  page(r, status or "200 OK", pages.object(s, view))
end

local function listPage(r, s)
  local list = loadOrFail(r, s)
  if not list then return end
  local filter = r.query.q or ""
  local number = math.max(1, math.floor(tonumber(r.query.page or "1") or 1))
  local view = { filter = filter, list = store.list(list, filter, number, pageSize) }
  list:close()
  page(r, "200 OK", pages.list(s, view))
end

local function confirmPage(r, s, name, n, param)
  local list = loadOrFail(r, s)
  if not list then return end
  local params = store.object(list, name, n)
  list:close()
  for _, p in ipairs(params or {}) do
    if p[1] == param then
      page(r, "200 OK", pages.confirmDelete(s, { name = name, n = n, param = param, value = p[2] }))
      return
    end
  end
  objectPage(r, s, name, n, { flash = 'There is no parameter "' .. param .. '" any more.' }, "404 Not Found")
end

-- Which field a refusal belongs next to.
local function fieldOf(message)
  if message:find("parameter name", 1, true) then return "name" end
  if message:find("value", 1, true) then return "value" end
  return "form"
end

local function post(r, s)
  local action = r.form.a
  local name, n = objectOf(r.form, true)
  -- The add form's name is typed; the others name a parameter shown, in hex.
  local param = r.form.p and (action == "add" and r.form.p or escape.unhex(r.form.p))
  local was = r.form.was and escape.unhex(r.form.was)
  local value = r.form.v or ""
  if not name or not param then
    page(r, "400 Bad Request", pages.message(s, "Bad request", "the form is incomplete"))
    return
  end
  local outcome
  if action == "set" and was then
    outcome = store.change(db, name, n, param, was, value)
  elseif action == "add" then
    outcome = store.add(db, name, n, param, value)
  elseif action == "delete" and was then
    outcome = store.delete(db, name, n, param, was)
  else
    page(r, "400 Bad Request", pages.message(s, "Bad request", "unknown action"))
    return
  end
  if outcome.stored then
    local done = action == "set" and "saved" or action == "add" and "added" or "deleted"
    respond(r, "303 See Other", "text/plain; charset=utf-8", "",
      { "Location: " .. pages.objectUrl(s, name, n, "&done=" .. done) })
    return
  end
  local view, problemText
  if outcome.conflict and action == "add" then
    problemText = 'Someone else added this parameter meanwhile, with the value "' .. outcome.current
      .. '". Nothing was written.'
  elseif outcome.conflict then
    local now = outcome.current and ('it is now "' .. outcome.current .. '"') or "the parameter is gone"
    problemText = "Someone else changed this value meanwhile: " .. now .. ". Nothing was written"
      .. (action == "set" and ('; your value was "' .. value .. '".') or ".")
  else
    problemText = outcome.message or "nothing was stored"
  end
  if action == "add" then
    local field = outcome.conflict and "name" or fieldOf(problemText)
    view = { addName = param, addValue = value, addProblem = { field = field, text = problemText } }
  elseif action == "set" then
    view = { byName = { [param] = { problem = problemText, shown = not outcome.conflict and value or nil } } }
  else
    view = { flash = problemText }
  end
  objectPage(r, s, name, n, view, outcome.conflict and "409 Conflict" or "422 Unprocessable Content")
end

local statics = { ["qelvo.css"] = "text/css; charset=utf-8", ["qelvo.js"] = "text/javascript; charset=utf-8" }

local function static(r, file)
  local f = statics[file] and io.open(here .. "/static/" .. file, "rb")
  if not f then
    respond(r, "404 Not Found", "text/plain; charset=utf-8", "not found\n")
    return
  end
  local body = f:read("*a")
  f:close()
  respond(r, "200 OK", statics[file], body)
end

local function main()
  local r, bodyProblem = request.read()
  local token, fresh = guard.token(r)
  local s = { script = r.script, token = token, db = db }
  if not guard.hostAllowed(r.host, config.hosts) then
    respond(r, "421 Misdirected Request", "text/plain; charset=utf-8",
      "this server does not answer to that host name\n")
    return
  end
  if not token then
    respond(r, "500 Internal Server Error", "text/plain; charset=utf-8", "no random source for a token\n")
    return
  end
  local q = r.query
  if q.static then return static(r, q.static) end
  if fresh then setCookie = guard.setCookie(r, token) end
  if r.method == "POST" then
    local refused = bodyProblem or guard.refusePost(r)
    if refused then
      page(r, "403 Forbidden", pages.message(s, "Refused", "Nothing was written: " .. refused .. "."))
      return
    end
    return post(r, s)
  elseif r.method ~= "GET" and r.method ~= "HEAD" then
    respond(r, "405 Method Not Allowed", "text/plain; charset=utf-8", "method not allowed\n", { "Allow: GET, POST" })
    return
  end
  local name, n = objectOf(q, false)
  if not name then return listPage(r, s) end
  if q.state then return respond(r, "200 OK", "application/json; charset=utf-8", live.state(qelvo, db, name, n)) end
  if q.events and qelvo.watch then
    io.write(guard.headers(r, "200 OK", "text/event-stream"))
    io.stdout:flush()
    return live.events(qelvo, db, name, n, config.eventSeconds or 55, function(text)
      io.write(text)
      io.stdout:flush()
    end)
  end
  if q.delete then return confirmPage(r, s, name, n, q.delete) end
  objectPage(r, s, name, n, { flash = flashes[q.done] })
end

-- A fault shows as a plain 500; its trace goes to httpd's log.
local ok, err = xpcall(main, debug.traceback)
if not ok then
  io.stderr:write(tostring(err), "\n")
  io.write("Status: 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ninternal error\n")
end
