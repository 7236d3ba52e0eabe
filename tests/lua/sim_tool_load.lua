-- calllog-sim load and show: a script sees the device as the sample files
-- describe it.
local t = require "testlib"
local st = require "simtool"
require "libcallloglua"
local cl = callloglua

local ids = t.ids

local function by_id(list)
  local out = {}
  for _, c in ipairs(list) do out[c.id] = c end
  return out
end

t.test("the small sample as a script sees it", function()
  st.load(st.example("small.device"))
  t.eq({ cl.GetNewestIndex(), cl.GetOldestIndex() }, { 8, 0 }, "newest, oldest")
  local calls, firstsave = cl.GetAll(7, 1)
  t.eq(firstsave, 4711, "firstsave")
  t.eq(ids(calls), { 108, 107, 106, 105, 104, 103, 102, 101 }, "ids, newest first")
  t.eq(ids(cl.GetAll(15)), { 109 }, "running calls")
  t.eq({ cl.GetActive(), cl.GetNumCallsToday(0), cl.GetNumCallsToday(0, 6) }, { 1, 6, 3 },
    "active, today's counts")
  local c = by_id(calls)
  t.eq({ c[107].name, c[107].port, c[107].chargeunits, c[107].number_type, c[107].duration,
    c[107].msn_type }, { 'Smith & Sons <Office> "UK"', 10, 12, "international", "1:01", 1 },
    "call 107")
  t.eq(c[106].name, "J\246rg Wei\223", "Latin-1 bytes as written with \\xNN")
  t.eq({ c[105].call_type, c[105].port }, { 3, -1 }, "a rejected call has no port")
  t.eq({ c[104].port, c[104].path, c[104].inBook }, { 40, "/data/tam/rec/rec.0.000", 1 },
    "a call that left a message")
  t.eq({ c[103].name, c[103].inBook, c[106].inBook }, { "Praxis Dr. M\195\188ller", 1, 0 },
    "UTF-8 name and phonebook answers")
  local messages, result = cl.GetTamCalls()
  t.eq(result, 0, "service result")
  local seen = {}
  for i, m in ipairs(messages) do
    seen[i] = { m.tam, m.index, m.new, m.name == nil and "nil" or m.name, m.path }
  end
  t.eq(seen, {
    { 0, 0, true, "Anna Becker", "/data/tam/rec/rec.0.000" },     -- from its call
    { 0, 1, false, "Ilse Kr\195\164mer", "/data/tam/rec/rec.0.001" }, -- from the phonebook
    { 1, 0, true, "", "/data/tam/rec/rec.1.000" },                -- its call has no name
    { 1, 1, true, "nil", "/data/tam/rec/rec.1.001" },             -- nobody knows the caller
  }, "messages")
end)

t.test("the full ring: every call as generated, in wrapped order", function()
  local gen = require "make-full-ring"
  t.eq(st.read(st.example("full-ring.device")), gen.render(),
    "full-ring.device is what make-full-ring.lua writes")
  st.load(st.example("full-ring.device"))
  t.eq({ cl.GetNewestIndex(), cl.GetOldestIndex() }, { 137, 138 }, "newest, oldest")

  local expected, running, types, ports = {}, {}, {}, {}
  local all = gen.calls()
  for i = #all, 1, -1 do
    local c = all[i]
    types[c.call_type] = true
    ports[c.port] = true
    if c.call_type >= 1 and c.call_type <= 4 then
      expected[#expected + 1] = {
        id = c.id, call_type = c.call_type, name = c.name, number = c.number,
        port = (c.call_type == 2 or c.call_type == 3) and -1 or c.port, path = c.path,
        date = c.shown_date, duration = st.duration_text(c.duration),
        chargeunits = c.chargeunits, number_type = c.number_type, port_name = c.port_name,
        msn = c.msn, msn_name = c.msn_name, msn_type = c.msn_type <= 3 and c.msn_type or 0,
      }
    elseif c.call_type >= 5 then
      running[#running + 1] = c.id
    end
  end
  for ty = 0, 6 do t.is(types[ty], "the sample has call type " .. ty) end
  for _, p in ipairs({ 5, 40, 41, 45, 49 }) do t.is(ports[p], "the sample has port " .. p) end

  local calls, firstsave = cl.GetAll(7)
  t.eq(firstsave, gen.FIRSTSAVE, "firstsave")
  t.eq(#calls, #expected, "calls of types 1 to 4")
  for i, e in ipairs(expected) do t.eq(calls[i], e, "call " .. e.id) end
  t.eq(ids(cl.GetAll(15)), running, "running calls")
  local plain = 0
  for _, c in ipairs(all) do
    local tam = c.port >= 40 and c.port <= 49 and c.path ~= ""
    if c.call_type >= 1 and c.call_type <= 4 and c.port ~= 5 and not tam then
      plain = plain + 1
    end
  end
  t.eq(cl.GetNumCalls(7, 6), plain, "calls without port 5 and without recordings")
end)

t.test("the full ring: messages named from their calls and the phonebook", function()
  local gen = require "make-full-ring"
  local all = gen.calls()
  local names = {}
  for _, c in ipairs(all) do
    if c.path ~= "" then names[c.path .. "|" .. c.number] = c.name end
  end
  local messages = cl.GetTamCalls()
  local wanted = gen.messages(all)
  t.eq(#messages, #wanted, "messages")
  for i, w in ipairs(wanted) do
    local m = messages[i]
    t.eq({ m.tam, m.index, m.new, m.number, m.path },
      { w.tam, w.index, w.new == 1, w.number, w.path }, "message " .. i)
    local name = names[w.path .. "|" .. w.number]
    if name then t.eq(m.name, name, "name of message " .. i .. " from its call") end
  end
  t.eq(messages[#messages - 1].name, "Ilse Kr\195\164mer", "a name from the phonebook")
  t.eq(messages[#messages].name, nil, "an unknown caller")
end)

t.test("show writes the ring back as load takes it", function()
  st.load(st.example("full-ring.device"))
  local before = st.snapshot()
  local shown = st.ok("show")
  -- The wrapped layout: the newest call at 137, the ring going on at 399.
  t.is(shown:find("# position 137, the newest\n%[call%]\nid = 7400\n"), "position 137")
  t.is(shown:find("# position 0\n%[call%]\nid = 7263\n"), "position 0")
  t.is(shown:find("# position 399\n%[call%]\nid = 7262\n"), "position 399")
  t.is(shown:find("# position 138, the oldest\n%[call%]\nid = 7001\n"), "position 138")
  t.is(shown:find("name = J\\xF6rg Wei\\xDF\n", 1, true), "Latin-1 written as \\xNN")
  t.is(shown:find("name = Anna Becker\\x20\n", 1, true), "a trailing blank kept")
  local saved = st.temp("shown.device")
  st.write(saved, shown)
  st.load(saved)
  t.eq(st.snapshot(), before, "the device after loading what show wrote")
  t.eq(st.ok("show"), shown, "show again")
end)

t.test("a value in quotes or with a # after it: stored as written, and said with file and line", function()
  local path = st.temp("quoted.device")
  st.write(path, '[call]\ncall_type = 1\nname = "Anna Becker"\nnumber = 0301 # office\n' ..
    "msn = 555\n[phonebook]\n0301 = 'Anna'\n")
  local code, _, err = st.run_tool({ "load", path })
  t.eq(code, 0, err)
  t.eq(err, path .. ':3: warning: name: the quotes are stored as part of the value; write ' ..
    'name = Anna Becker\n' .. path .. ':4: warning: number: "# office" is stored as part of the ' ..
    'value; a comment takes a line of its own (\\x23 writes a # that belongs to the value)\n' ..
    path .. ":7: warning: 0301: the quotes are stored as part of the value; write 0301 = Anna\n")
  local c = cl.GetAll(7)[1]
  t.eq({ c.name, c.number, c.msn }, { '"Anna Becker"', "0301 # office", "555" }, "as written")
end)

t.done()
