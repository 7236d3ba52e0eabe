-- The call list as a web page of the device: the list is fetched in pages of
-- 20 calls with GetRange and written as one HTML document, a table per page.
--
--   calllog-sim run examples/calllist_page.lua OUT.html
local PAGE_SIZE = 20
local MASK = 7  -- incoming, missed and rejected, outgoing
local FLAGS = 1 -- with "inBook"

local out = arg[1]
if not out then
  io.stderr:write("usage: calllist_page.lua OUT.html\n")
  os.exit(2)
end

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  io.stderr:write("the phonebook segment is not available: no call list\n")
  os.exit(1)
end

local KINDS = { [1] = "Incoming", [2] = "Missed", [3] = "Rejected", [4] = "Outgoing",
  [5] = "Incoming (running)", [6] = "Outgoing (running)" }

local ENTITIES = { ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;",
  ["'"] = "&#39;" }

-- Names reach the script byte for byte; a name that is not UTF-8 was stored
-- in Latin-1, whose bytes are the first 256 code points.
local function to_utf8(s)
  local rest = s:gsub("[\194-\223][\128-\191]", "")
    :gsub("[\224-\239][\128-\191][\128-\191]", "")
    :gsub("[\240-\244][\128-\191][\128-\191][\128-\191]", "")
  if not rest:find("[\128-\255]") then return s end
  return (s:gsub("[\128-\255]", function(c)
    local b = c:byte()
    return string.char(0xC0 + math.floor(b / 64), 0x80 + b % 64)
  end))
end

local function html(s)
  return (to_utf8(s):gsub("[&<>\"']", ENTITIES))
end

local function row(c)
  local who = c.name ~= "" and html(c.name) or "<i>unknown</i>"
  local marks = {}
  if c.inBook == 1 then marks[#marks + 1] = "in phonebook" end
  if c.path ~= "" then marks[#marks + 1] = "message" end
  return string.format(
    '<tr class="type%d"><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>' ..
    '<td>%s</td><td>%s</td><td>%s</td></tr>',
    c.call_type, html(c.date), html(KINDS[c.call_type] or tostring(c.call_type)), who,
    html(c.number), html(c.port_name), html(c.msn_name ~= "" and c.msn_name or c.msn),
    html(c.duration), table.concat(marks, ", "))
end

-- Page after page until one comes back short.
local pages, total = {}, 0
repeat
  local page = cl.GetRange(total, PAGE_SIZE, MASK, FLAGS)
  if #page > 0 then
    pages[#pages + 1] = page
    total = total + #page
  end
until #page < PAGE_SIZE

local doc = {
  "<!DOCTYPE html>",
  '<html lang="en"><head><meta charset="utf-8"><title>Call list</title>',
  "<style>table{border-collapse:collapse}td,th{padding:2px 8px;border-bottom:1px solid #ccc}",
  ".type2,.type3{color:#b00}</style></head><body>",
  string.format("<h1>Call list</h1><p>%d call%s</p>", total, total == 1 and "" or "s"),
}
local nav = {}
for n = 1, #pages do nav[#nav + 1] = string.format('<a href="#page-%d">%d</a>', n, n) end
doc[#doc + 1] = "<p>Pages: " .. table.concat(nav, " ") .. "</p>"
for n, page in ipairs(pages) do
  doc[#doc + 1] = string.format('<h2 id="page-%d">Page %d</h2>', n, n)
  doc[#doc + 1] = "<table><tr><th>Date</th><th>Type</th><th>Name</th><th>Number</th>" ..
    "<th>Line</th><th>Own number</th><th>Duration</th><th>Notes</th></tr>"
  for _, c in ipairs(page) do doc[#doc + 1] = row(c) end
  doc[#doc + 1] = "</table>"
end
doc[#doc + 1] = "</body></html>"

local f = assert(io.open(out, "w"))
f:write(table.concat(doc, "\n"), "\n")
f:close()
-- Running calls and entries of other types are not in the list (mask 7).
print(string.format("wrote %d finished call%s in %d page%s of up to %d to %s", total,
  total == 1 and "" or "s", #pages, #pages == 1 and "" or "s", PAGE_SIZE, out))
