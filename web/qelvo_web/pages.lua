-- The pages' HTML. Every text from the database or the request goes
-- through escape.html (text and quoted attributes alike) or escape.url;
-- hidden fields carry names and values as hex, so that they come back
-- byte for byte.
local escape = require "qelvo_web.escape"

local M = {}
local h, url, hex = escape.html, escape.url, escape.hex

function M.objectUrl(site, name, n, extra)
  return site.script .. "?o=" .. url(name) .. (n ~= 1 and "&n=" .. n or "") .. (extra or "")
end

local function layout(site, title, body)
  return table.concat({
    '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n',
    '<meta name="viewport" content="width=device-width, initial-scale=1">\n',
    "<title>", h(title), " - qelvo</title>\n",
    '<link rel="stylesheet" href="', h(site.script), '?static=qelvo.css">\n',
    '<script src="', h(site.script), '?static=qelvo.js" defer></script>\n',
    "</head>\n<body>\n",
    '<a class="skip" href="#main">Skip to content</a>\n',
    '<header><a href="', h(site.script), '">Objects</a> <span class="db">', h(site.db), "</span></header>\n",
    '<main id="main"', site.mainAttributes or "", ">\n",
    body,
    "</main>\n</body>\n</html>\n",
  })
end

local function hidden(name, value)
  return '<input type="hidden" name="' .. name .. '" value="' .. h(value) .. '">'
end

-- The fields every change carries: the token, the action, the object.
local function formHead(site, action, name, n)
  return '<form method="post" action="' .. h(site.script) .. '">' .. hidden("token", site.token)
    .. hidden("a", action) .. hidden("o", hex(name)) .. hidden("n", tostring(n))
end

local function problem(id, text)
  if not text then return "" end
  return '<p class="problem" id="' .. id .. '" role="alert">' .. h(text) .. "</p>"
end

local function describedBy(id, text)
  return text and ' aria-describedby="' .. id .. '" aria-invalid="true"' or ""
end

-- view: { filter, list = store.list's result }
function M.list(site, view)
  local list, out = view.list, {}
  out[#out + 1] = '<h1>Objects</h1>\n<form method="get" action="' .. h(site.script) .. '" class="find" role="search">'
    .. '<label for="q">Name contains</label> <input type="search" id="q" name="q" value="' .. h(view.filter)
    .. '"> <button type="submit">Find</button></form>\n'
  local what = view.filter ~= "" and (' whose name contains "' .. h(view.filter) .. '"') or ""
  out[#out + 1] = '<p class="count" id="count">' .. list.total .. (list.total == 1 and " object" or " objects")
    .. what .. (list.pages > 1 and (", page " .. list.page .. " of " .. list.pages) or "") .. "</p>\n"
  out[#out + 1] = '<ul class="objects">\n'
  for _, entry in ipairs(list.names) do
    out[#out + 1] = '<li><a href="' .. h(M.objectUrl(site, entry[1], entry[2])) .. '">' .. h(entry[1])
      .. (entry[2] ~= 1 and (" (" .. entry[2] .. ")") or "") .. "</a></li>\n"
  end
  out[#out + 1] = "</ul>\n"
  if list.pages > 1 then
    local base = site.script .. "?q=" .. url(view.filter) .. "&page="
    out[#out + 1] = '<nav class="pager" aria-label="Pages">'
    if list.page > 1 then out[#out + 1] = '<a rel="prev" href="' .. h(base .. (list.page - 1)) .. '">Previous</a> ' end
    if list.page < list.pages then
      out[#out + 1] = '<a rel="next" href="' .. h(base .. (list.page + 1)) .. '">Next</a>'
    end
    out[#out + 1] = "</nav>\n"
  end
  return layout(site, "Objects", table.concat(out))
end

-- view: { name, n, params, flash, problems = { [i] = text }, shown = { [i] = value in the field },
--         addName, addValue, addProblem = { field = "name"|"value"|"form", text } }
function M.object(site, view)
  local out = {}
  out[#out + 1] = "<h1>" .. h(view.name) .. (view.n ~= 1 and (" (" .. view.n .. ")") or "") .. "</h1>\n"
  out[#out + 1] = '<p id="status" class="status" role="status" aria-live="polite">' .. h(view.flash or "") .. "</p>\n"
  out[#out + 1] = '<table class="params" id="params">\n<caption>Parameters</caption>\n'
    .. '<thead><tr><th scope="col">Name</th><th scope="col">Value</th><th scope="col">Delete</th></tr></thead>\n'
    .. "<tbody>\n"
  for i, param in ipairs(view.params) do
    local name, value = param[1], param[2]
    local id, problemText = "v" .. i, view.problems and view.problems[i]
    local shown = view.shown and view.shown[i] or value
    out[#out + 1] = '<tr data-param="' .. h(name) .. '"><th scope="row"><label for="' .. id .. '">' .. h(name)
      .. "</label></th>\n<td>" .. formHead(site, "set", view.name, view.n) .. hidden("p", hex(name))
      .. hidden("was", hex(value)) .. '<input type="text" id="' .. id .. '" name="v" value="' .. h(shown) .. '"'
      .. describedBy("e" .. id, problemText) .. '> <button type="submit" aria-label="Save '
      .. h(name) .. '">Save</button>' .. problem("e" .. id, problemText) .. "</form></td>\n"
      .. '<td><a class="delete" href="' .. h(M.objectUrl(site, view.name, view.n, "&delete=" .. url(name)))
      .. '" aria-label="Delete ' .. h(name) .. '">Delete</a></td></tr>\n'
  end
  out[#out + 1] = "</tbody>\n</table>\n"
  if #view.params == 0 then out[#out + 1] = '<p class="empty">This object has no parameters.</p>\n' end

  local add = view.addProblem or {}
  local nameProblem = add.field == "name" and add.text or nil
  local valueProblem = add.field == "value" and add.text or nil
  out[#out + 1] = '<section class="add" aria-labelledby="add-title"><h2 id="add-title">Add a parameter</h2>\n'
    .. formHead(site, "add", view.name, view.n) .. problem("add-problem", add.field == "form" and add.text or nil)
    .. '<div class="field"><label for="add-name">Name</label> '
    .. '<input type="text" id="add-name" name="p" required value="'
    .. h(view.addName or "") .. '"' .. describedBy("add-name-problem", nameProblem) .. ">"
    .. problem("add-name-problem", nameProblem) .. "</div>\n"
    .. '<div class="field"><label for="add-value">Value</label> <input type="text" id="add-value" name="v" value="'
    .. h(view.addValue or "") .. '"' .. describedBy("add-value-problem", valueProblem) .. ">"
    .. problem("add-value-problem", valueProblem) .. "</div>\n"
    .. '<button type="submit">Add</button></form></section>\n'
  return layout(site, view.name, table.concat(out))
end

-- view: { name, n, param, value, problem }
function M.confirmDelete(site, view)
  local body = "<h1>Delete a parameter</h1>\n" .. problem("delete-problem", view.problem)
    .. '<p>Delete parameter <strong class="name">' .. h(view.param) .. '</strong> (value <code class="value">'
    .. h(view.value) .. '</code>) of object <strong class="name">' .. h(view.name) .. "</strong>?</p>\n"
    .. formHead(site, "delete", view.name, view.n) .. hidden("p", hex(view.param)) .. hidden("was", hex(view.value))
    .. '<button type="submit" id="confirm">Delete</button> <a href="' .. h(M.objectUrl(site, view.name, view.n))
    .. '">Cancel</a></form>\n'
  return layout(site, "Delete " .. view.param, body)
end

function M.message(site, title, text)
  return layout(site, title, "<h1>" .. h(title) .. '</h1>\n<p class="problem" role="alert">' .. h(text)
    .. '</p>\n<p><a href="' .. h(site.script) .. '">Back to the objects</a></p>\n')
end

return M
