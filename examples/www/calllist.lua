-- The call list as a page of the device's web interface (a CGI script),
-- 20 calls a page, newest first: calllist.lua?page=N.
--
--   calllog-sim serve examples/www    then open calllist.lua
local PAGE_SIZE = 20
local MASK = 7  -- incoming, missed and rejected, outgoing
local FLAGS = 1 -- with "inBook"

package.path = (arg[0]:match("^(.*)/") or ".") .. "/../?.lua;" .. package.path
local views = require "callviews"

local reply = views.reply

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  error("the phonebook segment is not available: no call list")
end

-- 1 when the query names no page, nil when it is not a plain number.
local page = views.query_number(os.getenv("QUERY_STRING") or "", "page", 1, 5)
if not page then
  reply("400 Bad Request", "Call list", { "<h1>Call list</h1><p>page must be a number</p>",
    '<p><a href="calllist.lua">First page</a></p>' })
  return
end
local total = cl.GetNumCalls(MASK, FLAGS)
local last = views.page_count(total, PAGE_SIZE)
if page < 1 or page > last then
  reply("404 Not Found", "Call list", { string.format(
    "<h1>Call list</h1><p>There is no page %d: the list has %d page%s.</p>", page, last,
    last == 1 and "" or "s"), '<p><a href="calllist.lua">First page</a></p>' })
  return
end

local skip, count = views.page_range(page, PAGE_SIZE)
local calls = cl.GetRange(skip, count, MASK, FLAGS)
local nav = {}
if page > 1 then
  nav[#nav + 1] = string.format('<a rel="prev" href="calllist.lua?page=%d">Newer</a>', page - 1)
end
for n = 1, last do
  nav[#nav + 1] = n == page and string.format("<b>%d</b>", n) or
    string.format('<a href="calllist.lua?page=%d">%d</a>', n, n)
end
if page < last then
  nav[#nav + 1] = string.format('<a rel="next" href="calllist.lua?page=%d">Older</a>', page + 1)
end
reply("200 OK", "Call list", {
  string.format("<h1>Call list</h1><p>%d call%s, page %d of %d</p>", total,
    total == 1 and "" or "s", page, last),
  "<nav>" .. table.concat(nav, " ") .. "</nav>",
  views.call_table(calls),
})
