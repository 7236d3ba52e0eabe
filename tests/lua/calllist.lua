-- The call list as a script sees it, through the real interpreter.
local t = require "testlib"
local sim = require "calllog_sim"
require "libcallloglua"
local cl = callloglua

local with_plugin = os.getenv("CALLLOGLUA_TEST_PHONEBOOK") ~= "none"
local zone = os.getenv("TZ") or "UTC"

local function fresh()
  sim.reset()
  sim.write_phonebook(nil, {{0, "0301", "Anna"}})
end

-- Entries newest first, at positions 1, 0, 399, ... (the ring wraps).
local function ring(entries)
  local pos, oldest = 1, 1
  for _, e in ipairs(entries) do
    sim.put(pos, e)
    oldest = pos
    pos = pos == 0 and 399 or pos - 1
  end
  sim.set_indices(1, oldest)
end

local ids = t.ids

local function raises(f, ...)
  local ok, err = pcall(f, ...)
  return not ok and tostring(err):find("bad argument", 1, true) ~= nil, err
end

t.test("an entry table, field by field", function()
  fresh()
  ring({{id = 7, call_type = 1, port = 12, number = "0301", chargeunits = 3, duration = 125,
         msn_type = 2, msn = "555", date = 1364691600, name = "Anna",
         number_type = "national", port_name = "Line 2", msn_name = "Office",
         path = "/data/tam/rec.7"}})
  local dates = {UTC = "31.03.13 01:00", ["Europe/Berlin"] = "31.03.13 03:00"}
  t.is(dates[zone], "no expected date for TZ " .. zone)
  local expected = {name = "Anna", number_type = "national", port = 12, number = "0301",
                    chargeunits = 3, port_name = "Line 2", duration = "0:03", date = dates[zone],
                    call_type = 1, path = "/data/tam/rec.7", msn = "555", msn_type = 2,
                    msn_name = "Office", id = 7}
  local list = cl.GetAll(7)
  t.eq(list, {expected})
  expected.inBook = with_plugin and 1 or 0
  list = cl.GetAll(7, 1)
  t.eq(list, {expected})
  t.eq(type(list[1].inBook), "number", "inBook is an integer, not a boolean")
end)

t.test("empty texts are empty strings", function()
  fresh()
  ring({{id = 1, call_type = 1}})
  local e = cl.GetAll(7)[1]
  for _, k in ipairs({"name", "number_type", "number", "port_name", "path", "msn", "msn_name"}) do
    t.eq(e[k], "", k)
  end
end)

t.test("result counts", function()
  fresh()
  ring({{id = 1, call_type = 1}})
  sim.set_firstsave(3)
  local cases = {
    {"GetAll", {7}, 2}, {"GetAll", {7, 0, "ignored"}, 2}, {"GetAllSince", {7, 0, 3}, 3},
    {"GetAllSince", {7, 0, 3, 0}, 3}, {"GetFirstN", {5, 7}, 2}, {"GetFirstN", {0, 7}, 2},
    {"GetRange", {0, 5, 7}, 2}, {"GetNumCalls", {7}, 1}, {"GetNumCallsToday", {0}, 1},
    {"GetNewestIndex", {}, 1}, {"GetOldestIndex", {}, 1}, {"GetActive", {}, 1},
    {"ClearListByType", {1}, 0}, {"SetActive", {1}, 0}, {"Port2IntNumber", {3}, 1},
    {"Port2IntNumber", {5}, 0}, {"ClearList", {}, 0},
  }
  for _, c in ipairs(cases) do
    local r = t.pack(cl[c[1]](unpack(c[2])))
    t.eq(r.n, c[3], c[1] .. " results")
  end
  t.eq(t.pack(cl.GetAllSince(7, 0, 3)), {n = 3, {}, 3, "delta"}, "after ClearList")
  t.eq(t.pack(cl.GetAllSince(7, 0, 4)), {n = 3, {}, 3, "all"})
end)

-- docs/api.md: since_id 0 is an id like any other; a script holding nothing
-- calls GetAll.
t.test("GetAllSince(mask, 0, fs) stops at an entry whose id is 0", function()
  fresh()
  ring({{id = 3, call_type = 1}, {id = 2, call_type = 1}, {id = 1, call_type = 1},
        {id = 0, call_type = 1}})
  sim.set_firstsave(9)
  t.eq(t.ids(cl.GetAll(7)), {3, 2, 1, 0}, "GetAll")
  local entries, fs, kind = cl.GetAllSince(7, 0, 9)
  t.eq({t.ids(entries), fs, kind}, {{3, 2, 1}, 9, "delta"}, "GetAllSince(7, 0, fs)")
end)

t.test("GetAllSince with fewer than 3 arguments gives nothing, not an error", function()
  fresh()
  ring({{id = 1, call_type = 1}})
  for _, args in ipairs({{n = 0}, {7, n = 1}, {7, 0, n = 2}, {"x", {}, n = 2}, {nil, nil, n = 2}}) do
    sim.clear_log()
    t.eq(t.pack(cl.GetAllSince(unpack(args, 1, args.n))).n, 0)
    t.eq(sim.stats().lock_count, 0, "no lock")
  end
  local list, firstsave, tag = cl.GetAllSince(7)
  t.is(list == nil and firstsave == nil and tag == nil, "nil for every result")
  t.is(cl.Port2IntNumber(39) == nil, "no internal number")
  t.is(not pcall(tostring, cl.Port2IntNumber(39)), "no value, not nil: tostring raises")
end)

t.test("a non-number raises before the lock is taken", function()
  fresh()
  ring({{id = 1, call_type = 1, name = "Anna"}})
  -- n: the number of arguments, explicit nils included.
  local calls = {
    {"GetAll", n = 0}, {"GetAll", nil, n = 1}, {"GetAll", "x", n = 1}, {"GetAll", 7, nil, n = 2},
    {"GetAll", 7, {}, n = 2}, {"GetAllSince", "x", 0, 0, n = 3}, {"GetAllSince", 7, nil, 0, n = 3},
    {"GetAllSince", 7, 0, "y", n = 3}, {"GetAllSince", 7, 0, 0, nil, n = 4},
    {"GetFirstN", nil, 7, n = 2}, {"GetFirstN", 3, n = 1}, {"GetFirstN", 0, "x", n = 2},
    {"GetFirstN", 3, 7, true, n = 3}, {"GetRange", 0, 3, n = 2}, {"GetRange", 0, 0, "x", n = 3},
    {"GetRange", 0, 3, 7, nil, n = 4}, {"GetNumCalls", n = 0}, {"GetNumCalls", 7, nil, n = 2},
    {"GetNumCallsToday", n = 0}, {"GetNumCallsToday", 0, "x", n = 2},
    {"ClearListByType", n = 0}, {"ClearListByType", nil, n = 1}, {"SetActive", "1x", n = 1},
    {"Port2IntNumber", n = 0},
  }
  for i, c in ipairs(calls) do
    sim.clear_log()
    local ok, err = raises(cl[c[1]], unpack(c, 2, c.n + 1))
    t.is(ok, c[1] .. " call " .. i .. ": " .. tostring(err))
    t.eq(sim.stats().lock_count, 0, c[1] .. " call " .. i .. " took the lock")
    t.eq(#sim.log(), 0, c[1] .. " call " .. i .. " reached the service")
  end
  t.eq(#cl.GetAll("7", "1"), 1, "numeric strings are numbers")
end)

t.test("32-bit values", function()
  fresh()
  ring({{id = 2 ^ 32 - 1, call_type = 1, port = 200, chargeunits = 40000},
        {id = 2 ^ 31, call_type = 4, port = 128, chargeunits = 2 ^ 15},
        {id = 2 ^ 31 - 1, call_type = 1}, {id = 5, call_type = 2}})
  sim.set_firstsave(2 ^ 31)
  local list, firstsave = cl.GetAll(7)
  t.eq(ids(list), {-1, -2147483648, 2147483647, 5})
  t.eq(firstsave, -2147483648)
  t.eq({list[1].port, list[1].chargeunits}, {200, 40000})
  t.eq({list[2].port, list[2].chargeunits}, {128, 32768})
  t.eq(list[4].port, -1, "port of call type 2")
  local cases = {
    {-1, {}}, {-2, {-1}}, {-2147483648, {-1}}, {2 ^ 31 - 1, {-1, -2147483648}},
    {4, {-1, -2147483648, 2147483647, 5}},
  }
  for _, c in ipairs(cases) do
    local l, fs, tag = cl.GetAllSince(7, c[1], -2147483648)
    t.eq({ids(l), fs, tag}, {c[2], -2147483648, "delta"}, "since " .. c[1])
  end
  sim.set_active(2 ^ 31)
  t.eq(cl.GetActive(), -2147483648)
end)

t.test("a script keeps its list up to date with GetAllSince", function()
  fresh()
  for i = 1, 3 do sim.push_call({id = i, call_type = 1, number = "0" .. i}) end
  sim.set_firstsave(11)
  local list, firstsave = cl.GetAll(7)
  t.eq(ids(list), {3, 2, 1})
  sim.push_call({id = 4, call_type = 4})
  sim.push_call({id = 5, call_type = 5}) -- running: not in mask 7
  sim.push_call({id = 6, call_type = 1})
  local new, fs, tag = cl.GetAllSince(7, list[1].id, firstsave)
  t.eq({ids(new), fs, tag}, {{6, 4}, 11, "delta"})
  t.eq(cl.GetNumCalls(7), 5)
  sim.set_firstsave(12) -- the service started a new list
  new, fs, tag = cl.GetAllSince(7, 6, firstsave)
  t.eq({ids(new), fs, tag}, {{6, 4, 3, 2, 1}, 12, "all"})
  t.eq(ids(cl.GetFirstN(2, 7)), {6, 4})
  t.eq(ids(cl.GetRange(1, 2, 7)), {4, 3})
  t.eq(ids(cl.GetAll(9)), {5})
end)

t.test("phonebook answers", function()
  fresh()
  ring({{id = 3, call_type = 1, name = "Anna"}, {id = 2, call_type = 1, name = "Bert"},
        {id = 1, call_type = 1, name = ""}, {id = 0, call_type = 1, name = "Anna"}})
  sim.pb_reset_stats()
  local list = cl.GetAll(7, 1)
  local want = with_plugin and 1 or 0
  t.eq({list[1].inBook, list[2].inBook, list[3].inBook, list[4].inBook}, {want, 0, 0, want})
  local pb = sim.pb_stats()
  if with_plugin then
    t.eq(pb.is_name_calls, 2, "once per distinct name")
  else
    t.eq(pb, nil, "no plug-in loaded")
  end
  for _, e in ipairs(cl.GetAll(7, 6)) do t.eq(e.inBook, nil) end
end)

t.test("counters and maintenance reach the service", function()
  fresh()
  sim.set_today(1, 20, 300)
  t.eq({cl.GetNumCallsToday(0), cl.GetNumCallsToday(0, 2), cl.GetNumCallsToday(0, 4),
        cl.GetNumCallsToday(0, 6)}, {321, 301, 21, 1})
  sim.clear_log()
  cl.ClearListByType(-1)
  cl.SetActive(2)
  cl.SetActive(-1)
  cl.SetActive(0)
  local calls = {}
  for _, c in ipairs(sim.log()) do calls[#calls + 1] = c.op .. " " .. c.a[1] end
  t.eq(calls, {"clear_by_type 1", "clear_by_type 2", "clear_by_type 3", "clear_by_type 4",
               "set_active 0"})
end)

t.done()
