-- What a script sees of integer arguments converted as on the device: a
-- number whose truncation does not fit 32 bits, NaN and both infinities
-- become 2147483647.
local t = require "testlib"
local sim = require "calllog_sim"
require "libcallloglua"
local cl = callloglua

local MAX = 2147483647

local function fresh()
  sim.reset()
  sim.write_phonebook(nil, {})
end

-- n calls, ids n..1 newest first, at positions n-1..0.
local function calls(n)
  for i = 1, n do sim.put(i - 1, {id = i, call_type = 1}) end
  sim.set_indices(n - 1, 0)
end

local ids = t.ids

local function ops()
  local r = {}
  for _, c in ipairs(sim.log()) do
    r[#r + 1] = c.op .. " " .. table.concat(c.a, " ")
  end
  return r
end

t.test("a limit beyond 32 bits is no limit", function()
  fresh()
  calls(3)
  for _, n in ipairs({math.huge, 0 / 0, 2 ^ 32 + 1, -2 ^ 32 + 1}) do
    t.eq(ids(cl.GetFirstN(n, 7)), {3, 2, 1}, "GetFirstN " .. n)
    t.eq(ids(cl.GetRange(1, n, 7)), {2, 1}, "GetRange count " .. n)
  end
  t.eq(ids(cl.GetRange(-math.huge, 2, 7)), {}, "a skip of 2147483647")
  t.eq(ids(cl.GetFirstN(1.9, 7)), {3}, "truncated")
  t.eq(ids(cl.GetFirstN(-2147483648.9, 7)), {})
end)

t.test("the service gets 2147483647 for machine and message", function()
  fresh()
  sim.set_tam_results(42, 43)
  sim.set_exchange_results(5, 6)
  sim.clear_log()
  cl.DeleteTamCall(0 / 0, 0 / 0)
  cl.DeleteTamCall(2 ^ 32, -2 ^ 32)
  cl.SetFlagOnTamCall(-math.huge, 3.5, 2 ^ 40 + 1)
  t.eq(ops(), {"delete_tam_call " .. MAX .. " " .. MAX .. " 0",
               "delete_tam_call " .. MAX .. " " .. MAX .. " 0",
               "set_flag " .. MAX .. " 3 " .. MAX})
  for _, tam in ipairs({math.huge, -2 ^ 31 - 1, 2 ^ 53}) do
    t.eq(cl.ClearTam(tam), 6)
    t.eq(t.pack(sim.last_request()), {n = 2, 8, MAX}, "ClearTam " .. tam)
  end
  cl.GetTamCallsRange(1 / 0, 0, 1)
  t.eq(t.pack(sim.last_request()), {n = 2, 0, MAX}, "GetTamCallsRange")
end)

t.test("every type bit of a mask beyond 32 bits", function()
  fresh()
  sim.clear_log()
  cl.ClearListByType(2 ^ 32 + 1)
  t.eq(ops(), {"clear_by_type 1 0 0", "clear_by_type 2 0 0", "clear_by_type 3 0 0",
               "clear_by_type 4 0 0"})
  sim.clear_log()
  cl.ClearListByType(1.9)
  t.eq(ops(), {"clear_by_type 1 0 0"})
  sim.clear_log()
  for _, v in ipairs({1 / 0, 0 / 0, 2 ^ 32}) do cl.SetActive(v) end
  t.eq(ops(), {}, "SetActive ignores them")
  cl.SetActive(-0.9)
  cl.SetActive(1.9)
  t.eq(ops(), {"set_active 0 0 0", "set_active 1 0 0"})
end)

t.test("GetAllSince: since id and firstsave beyond 32 bits", function()
  fresh()
  for i, id in ipairs({2 ^ 31 + 1, 2 ^ 31, 2 ^ 31 - 1, 7}) do
    sim.put(4 - i, {id = id, call_type = 1})
  end
  sim.set_indices(3, 0)
  sim.set_firstsave(MAX)
  local l, fs, tag = cl.GetAllSince(7, 2 ^ 32, 2 ^ 31)
  t.eq({ids(l), fs, tag}, {{-2147483647, -2147483648}, MAX, "delta"},
       "2^32 is 2147483647; 2^31 equals firstsave 2147483647")
  l, fs, tag = cl.GetAllSince(7, 0 / 0, -math.huge)
  t.eq({ids(l), fs, tag}, {{-2147483647, -2147483648}, MAX, "delta"})
  sim.set_firstsave(-1)
  l, fs, tag = cl.GetAllSince(7, 2 ^ 31 + 1, 2 ^ 32 - 1)
  t.eq({ids(l), fs, tag}, {{-2147483647, -2147483648, MAX, 7}, -1, "all"},
       "firstsave 2^32 - 1 is not -1")
end)

t.done()
