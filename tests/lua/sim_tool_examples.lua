-- The example scripts, run the way their users run them: calllog-sim run.
local t = require "testlib"
local st = require "simtool"

local function run(script, ...)
  local code, out, err = st.run_tool({ "run", st.example(script), ... })
  if code ~= 0 then error(script .. ": exit " .. tostring(code) .. ": " .. err, 2) end
  return out
end

local function count(s, pattern)
  return select(2, s:gsub(pattern, ""))
end

t.test("callviews.to_utf8: only well-formed UTF-8 is taken as UTF-8", function()
  local to_utf8 = require("callviews").to_utf8
  for _, case in ipairs({
    {"Anna", "Anna"},
    {"J\195\182rg", "J\195\182rg"},                -- UTF-8 stays
    {"\240\159\152\128", "\240\159\152\128"},   -- U+1F600
    {"J\246rg", "J\195\182rg"},                    -- Latin-1
    {"Mar\237\161\191a", "Mar\195\173\194\161\194\191a"}, -- a surrogate's form: Latin-1
    {"\192\175", "\195\128\194\175"},             -- overlong "/"
    {"\224\128\175", "\195\160\194\128\194\175"}, -- overlong, three bytes
    {"\244\144\128\128", "\195\180\194\144\194\128\194\128"}, -- beyond U+10FFFF
    {"\195", "\195\131"},                          -- cut short
  }) do
    t.eq(to_utf8(case[1]), case[2], ("%q"):format(case[1]))
  end
end)

t.test("calllist_page: one row per call, pages of 20, HTML escaped", function()
  local page = st.temp("calllist.html")
  st.load(st.example("small.device"))
  t.eq(run("calllist_page.lua", page), "wrote 8 finished calls in 1 page of up to 20 to " .. page .. "\n")
  local html = st.read(page)
  t.eq(count(html, '<tr class="type'), 8, "rows")
  t.is(html:find("<td>Smith &amp; Sons &lt;Office&gt; &quot;UK&quot;</td>", 1, true),
    "special characters escaped")
  t.is(html:find("<td>J\195\182rg Wei\195\159</td>", 1, true), "a Latin-1 name shown as UTF-8")
  t.is(html:find("<td>Praxis Dr. M\195\188ller</td><td>0401112223</td>", 1, true), "UTF-8 name")
  t.is(not html:find("Γιώργος", 1, true), "no running call in the list")
  t.is(html:find("<p>8 calls</p>", 1, true) and not html:find("firstsave", 1, true),
    "the header counts the calls and shows no internal value")
  t.is(not html:find('<nav class="site">', 1, true) and not html:find('href="tam.lua"', 1, true),
    "a file of its own links to no pages that are not beside it")

  st.load(st.example("full-ring.device"))
  t.eq(run("calllist_page.lua", page), "wrote 340 finished calls in 17 pages of up to 20 to " .. page ..
    "\n")
  html = st.read(page)
  t.eq(count(html, '<tr class="type'), 340, "rows")
  t.eq(count(html, '<h2 id="page%-%d+">'), 17, "pages")
  t.is(html:find('<h2 id="page-17">Page 17</h2>', 1, true), "the last page")
  local first = html:match('<tr class="type%d"><td>([^<]*)</td>')
  t.eq(first, "22.12.26 14:05", "the newest call comes first")
  t.is(html:find("<td>山田太郎</td>", 1, true) and html:find("<td>محمد علي</td>", 1, true),
    "CJK and Arabic names")
end)

t.test("poller: all, then delta with the added calls, then all after a new firstsave", function()
  st.load(st.example("small.device"))
  local copy = st.temp("poller-copy.lua")
  os.remove(copy)
  t.eq(run("poller.lua", copy):match("^[^\n]*"),
    "poll 1: all (firstsave 4711, the copy had 0): 8 calls replace the copy", "first poll")
  st.ok("add-call", "--call_type", "1", "--number", "0301234567", "--name", "Anna Becker")
  st.ok("add-call", "--call_type", "2", "--number", "0897654321", "--name", "J\\xF6rg")
  local second = run("poller.lua", copy)
  t.is(second:find("new: 111 [^\n]* J\195\182rg\n"), "a Latin-1 name shown as UTF-8: " .. second)
  t.eq(second:match("^[^\n]*"), "poll 2: delta since id 108: 2 new calls", "second poll")
  t.is(second:find("new: 111 ", 1, true) and second:find("Anna Becker", 1, true), second)
  t.is(second:find("holding 10 calls", 1, true), second)
  st.ok("set", "--firstsave", "4712")
  t.eq(run("poller.lua", copy):match("^[^\n]*"),
    "poll 3: all (firstsave 4712, the copy had 4711): 10 calls replace the copy", "third poll")
  local held = dofile(copy)
  t.eq({ held.round, held.firstsave, #held.calls, held.calls[1].id, held.calls[10].id },
    { 3, 4712, 10, 111, 101 }, "the saved copy")
end)

t.test("poller: a list rebuilt right after a poll's walk comes whole with the next poll", function()
  require "libcallloglua"
  local sim = require "calllog_sim"
  st.load(st.example("small.device"))
  sim.set_firstsave_after_read(4712)
  t.eq({ select(2, callloglua.GetAll(7)), select(2, callloglua.GetAll(7)) }, { 4711, 4712 },
    "the control: the old value once, then the new one")

  st.load(st.example("small.device"))
  local copy = st.temp("poller-race.lua")
  os.remove(copy)
  run("poller.lua", copy)
  -- Rebuilt with newer ids under the same firstsave, which changes right
  -- after the poll has read it: the delta comes with the value it was
  -- compared with, so the next poll sees the change.
  local rebuilt = st.temp("rebuilt.device")
  st.write(rebuilt, "[device]\nfirstsave = 4711\n[call]\nid = 201\ncall_type = 1\n" ..
    string.rep("[call]\ncall_type = 1\n", 2))
  st.load(rebuilt)
  sim.set_firstsave_after_read(4712)
  t.eq(run("poller.lua", copy):match("^[^\n]*"), "poll 2: delta since id 108: 3 new calls",
    "second poll")
  t.eq(dofile(copy).firstsave, 4711, "the copy keeps the firstsave its delta came with")
  t.eq(run("poller.lua", copy):match("^[^\n]*"),
    "poll 3: all (firstsave 4712, the copy had 4711): 3 calls replace the copy", "third poll")
  local held = dofile(copy)
  t.eq({ held.firstsave, t.ids(held.calls) }, { 4712, { 203, 202, 201 } },
    "no call of the old list kept")
  t.eq(run("poller.lua", copy):match("^[^\n]*"), "poll 4: delta since id 203: 0 new calls",
    "the next poll goes on from the new list")
end)

t.test("callviews.call_time: the date text back as a time, with the century rule", function()
  local call_time = require("callviews").call_time
  for _, year in ipairs({ 1939, 1970, 1999, 2000, 2026, 2038 }) do
    local when = os.time({ year = year, month = 1, day = 18, hour = 14, min = 5, sec = 0 })
    t.eq(call_time(os.date("%d.%m.%y %H:%M", when)), when, year)
  end
  t.eq(call_time("22.12.26 14:05"), os.time({ year = 2026, month = 12, day = 22, hour = 14,
    min = 5, sec = 0 }), "a call's date")
  t.eq({ call_time(""), call_time("22.12.2026 14:05"), call_time("1193046:") }, {}, "no dates")
end)

t.test("missed_today: today's missed and rejected calls with their names", function()
  st.ok("reset")
  local now = os.date("*t")
  local function day(offset, hm)
    return os.date("%Y-%m-%d ", os.time({ year = now.year, month = now.month,
      day = now.day + offset, hour = 12 })) .. hm
  end
  st.ok("add-contact", "--number", "0301", "--name", "Anna")
  st.ok("add-call", "--call_type", "2", "--number", "0300", "--name", "Yesterday",
    "--date", day(-1, "23:59"))
  st.ok("add-call", "--call_type", "2", "--number", "0301", "--name", "Anna", "--date", day(0, "00:01"))
  st.ok("add-call", "--call_type", "3", "--number", "0302", "--date", day(0, "00:02"))
  st.ok("add-call", "--call_type", "1", "--number", "0303", "--name", "In", "--date", day(0, "00:03"))
  st.ok("add-call", "--call_type", "2", "--number", "0304", "--name", "J\\xF6rg",
    "--date", day(1, "00:00"))
  t.eq(run("missed_today.lua"),
    "Missed calls today (" .. os.date("%d.%m.%y") .. "): 2\n" ..
    "  00:02  0302             (no name)\n" ..
    "  00:01  0301             Anna [phonebook]\n")
end)

t.test("tam_list: names from calls and phonebook, new marks", function()
  st.load(st.example("small.device"))
  local out = run("tam_list.lua")
  t.eq(out:match("^[^\n]*"), "Answering machines: 4 messages, 3 new", "heading")
  t.eq(count(out, "\n    NEW "), 3, "new marks")
  t.is(out:find("#0   %d%d%.%d%d%.%d%d %d%d:%d%d   0:01  Anna Becker %[phonebook%]"), out)
  t.is(out:find("Ilse Kr\195\164mer [phonebook]", 1, true), "a name from the phonebook")
  t.is(out:find("0891230000 (no name)", 1, true), "a call without a name")
  t.is(out:find("0157000111 (unknown caller)", 1, true), "nobody knows the caller")
  t.eq(run("tam_list.lua", "1"):match("^[^\n]*"), "Answering machine 1: 2 messages, 2 new",
    "one machine")
end)

t.test("show_device: counts that agree with load's, names readable on a terminal", function()
  t.eq(st.load(st.example("small.device")), "loaded " .. st.example("small.device") ..
    ": 9 calls (newest at position 8; 8 finished, 1 running), 4 messages, 5 phonebook entries\n",
    "load")
  local out = run("show_device.lua")
  t.eq(out:match("^[^\n]*"), "Call list: 8 finished calls (firstsave 4711, 6 today, active 1)",
    "heading")
  t.is(out:find("\nRunning calls: 1\n[^\n]*in %(running%)[^\n]*Γιώργος"), "the running call's name")
  t.is(out:find("J\195\182rg Wei\195\159", 1, true) and not out:find("\246", 1, true),
    "a Latin-1 name shown as UTF-8")
  t.is(out:find("Answering machines: 4 messages (service result 0)", 1, true), out)
  t.is(out:find("0891230000     (no name)", 1, true) and
    out:find("0157000111     (unknown caller)", 1, true), "the callers in tam_list's words: " .. out)
  st.ok("reset")
  st.ok("add-call", "--call_type", "1")
  st.ok("add-message")
  out = run("show_device.lua")
  t.is(out:find("^Call list: 1 finished call %(") and
    out:find("\nAnswering machines: 1 message %("), "one of each: " .. out)
end)

t.done()
