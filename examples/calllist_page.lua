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

package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local views = require "callviews"

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  io.stderr:write("the phonebook segment is not available: no call list\n")
  os.exit(1)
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

local body = {
  string.format("<h1>Call list</h1><p>%d call%s</p>", total, total == 1 and "" or "s"),
}
local nav = {}
for n = 1, #pages do nav[#nav + 1] = string.format('<a href="#page-%d">%d</a>', n, n) end
body[#body + 1] = "<p>Pages: " .. table.concat(nav, " ") .. "</p>"
for n, page in ipairs(pages) do
  body[#body + 1] = string.format('<h2 id="page-%d">Page %d</h2>', n, n)
  body[#body + 1] = views.call_table(page)
end

local f = assert(io.open(out, "w"))
f:write(views.document("Call list", body, true)) -- a file of its own: no links to other pages
f:close()
-- Running calls and entries of other types are not in the list (mask 7).
print(string.format("wrote %d finished call%s in %d page%s of up to %d to %s", total,
  total == 1 and "" or "s", #pages, #pages == 1 and "" or "s", PAGE_SIZE, out))
