-- The page library as a script sees it: its documented interface, the same
-- under Lua 5.1, LuaJIT and the device's interpreter.
local t = require "testlib"
package.path = os.getenv("CALLLOG_SIM_EXAMPLES") .. "/?.lua;" .. package.path
local views = require "callviews"

t.test("the interface: every function of the docs and of the annotations, and no other", function()
  local root = os.getenv("CALLLOG_SIM_EXAMPLES") .. "/.."
  local function names(path, pattern)
    local set = {}
    for line in io.lines(path) do
      local name = line:match(pattern)
      if name then set[name] = true end
    end
    return set
  end
  local functions = {}
  for k, v in pairs(views) do
    if type(v) == "function" then functions[k] = true end
  end
  t.eq(names(root .. "/types/callviews.lua", "^function callviews%.([%w_]+)"), functions,
    "types/callviews.lua")
  t.eq(names(root .. "/docs/callviews.md", "^| `([%w_]+)%(.*| "), functions, "docs/callviews.md")
  t.eq(views.VERSION, "1")
end)

t.test("text: UTF-8 kept, Latin-1 converted, HTML escaped", function()
  t.eq(views.to_utf8("J\246rg"), "J\195\182rg", "Latin-1")
  t.eq(views.to_utf8("J\195\182rg"), "J\195\182rg", "UTF-8 kept")
  t.eq({ views.is_utf8("\237\160\128"), views.is_utf8("\192\128"), views.is_utf8("ok") },
    { false, false, true }, "no surrogates, no overlong forms")
  t.eq(views.html([[<a href="x">J&'</a>]]), "&lt;a href=&quot;x&quot;&gt;J&amp;&#39;&lt;/a&gt;")
  t.eq(views.html(42), "42")
end)

t.test("dates: a call's time, and whether it is today", function()
  local now = os.time({ year = 2026, month = 12, day = 22, hour = 14, min = 5 })
  t.eq(views.call_time("22.12.26 14:05"), now)
  t.eq(views.call_time("01.01.39 00:00"), os.time({ year = 1939, month = 1, day = 1, hour = 0 }))
  t.eq(views.call_time("not a date"), nil)
  local cases = {
    { "22.12.26 00:00", true }, { "22.12.26 23:59", true }, { "21.12.26 23:59", false },
    { "23.12.26 00:00", false }, { "22.12.25 14:05", false }, { "", false },
  }
  for _, c in ipairs(cases) do t.eq(views.is_today(c[1], now), c[2], c[1]) end
  t.eq(views.is_today(os.date("%d.%m.%y %H:%M")), true, "now, by default")
end)

t.test("query strings and paging", function()
  t.eq({ views.query_number("page=3&tam=1", "page", 1, 5), views.query_number("", "page", 1, 5),
    views.query_number("page=x", "page", 1, 5), views.query_number("page=123456", "page", 1, 5) },
    { 3, 1 }, "a number, absent, not a number, too long")
  t.eq({ views.page_count(0, 20), views.page_count(20, 20), views.page_count(21, 20) }, { 1, 1, 2 })
  t.eq({ views.page_range(1, 20) }, { 0, 20 })
  t.eq({ views.page_range(3, 20) }, { 40, 20 })
end)

t.test("pages and messages", function()
  local doc = views.document("T", { "<p>x</p>" })
  t.is(doc:find(views.SITE_LINKS, 1, true) and doc:find("<title>T</title>", 1, true), doc)
  t.is(not views.document("T", {}, true):find("<nav", 1, true), "standalone: no links")
  t.is(views.call_table({ { call_type = 2, date = "22.12.26 14:05", name = "", number = "0301",
    port_name = "FON 1", msn_name = "", msn = "555", duration = "0:00", path = "" } })
    :find('<tr class="type2"><td>22.12.26 14:05</td><td>Missed</td><td><i>unknown</i></td>', 1,
      true), "a missed call's row")
  local machines, new = views.by_machine({ { tam = 1, new = true, index = 0 },
    { tam = 0, new = false, index = 5 }, { tam = 1, new = false, index = 1 } })
  t.eq({ #machines, machines[1].tam, #machines[2].messages, new }, { 2, 0, 2, 1 })
  t.eq({ views.caller_name({ number = "1" }), views.caller_name({ name = "" }),
    views.caller({ name = "J\246rg", inBook = 1 }) },
    { "(unknown caller)", "(no name)", "J\195\182rg [phonebook]" })
end)

t.done()
