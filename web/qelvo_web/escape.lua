-- Texts from the database put where they stand: HTML text and attributes,
-- URLs, JSON, and hex for hidden fields (a browser sends back what it
-- decoded, which for bytes that are not UTF-8 is not what it was given).
local M = {}

local html = { ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&#39;" }

-- Good for text and for a quoted attribute alike.
function M.html(text)
  return (tostring(text):gsub("[&<>\"']", html))
end

function M.url(text)
  return (tostring(text):gsub("[^A-Za-z0-9%-%._~]", function(c)
    return string.format("%%%02X", c:byte())
  end))
end

function M.unurl(text)
  return (text:gsub("+", " "):gsub("%%(%x%x)", function(h)
    return string.char(tonumber(h, 16))
  end))
end

function M.hex(text)
  return (text:gsub(".", function(c)
    return string.format("%02x", c:byte())
  end))
end

-- nil for what is not hex.
function M.unhex(text)
  if #text % 2 ~= 0 or text:find("[^0-9a-fA-F]") then return nil end
  return (text:gsub("%x%x", function(h)
    return string.char(tonumber(h, 16))
  end))
end

-- A JSON string; '<', '>' and '&' too, so that it is inert wherever it lands.
function M.json(text)
  return '"' .. tostring(text):gsub('[%c"\\<>&]', function(c)
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end

return M
