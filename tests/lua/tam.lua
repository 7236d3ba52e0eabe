-- Answering-machine functions as a script sees them.
local t = require "testlib"
local sim = require "calllog_sim"
require "libcallloglua"
local cl = callloglua

local function last_op()
  local log = sim.log()
  return log[#log]
end

local function opens()
  local n = 0
  for _, c in ipairs(sim.log()) do
    if c.op == "open" then n = n + 1 end
  end
  return n
end

local function fresh()
  sim.reset()
  sim.write_phonebook(nil, {})
end

t.test("defaults of the maintenance calls, one result each", function()
  fresh()
  sim.set_tam_results(42, 43)
  local cases = {
    {"DeleteTamCall", {}, "delete_tam_call", {-1, -1, 0}, 42},
    {"DeleteTamCall", {2}, "delete_tam_call", {2, -1, 0}, 42},
    {"DeleteTamCall", {1, 2, 3}, "delete_tam_call", {1, 2, 0}, 42},
    {"SetFlagOnTamCall", {}, "set_flag", {-1, -1, 0}, 43},
    {"SetFlagOnTamCall", {1, 4}, "set_flag", {1, 4, 0}, 43},
    {"SetFlagOnTamCall", {"3", 4, 1}, "set_flag", {3, 4, 1}, 43},
  }
  for _, c in ipairs(cases) do
    local r = t.pack(cl[c[1]](unpack(c[2])))
    t.eq(r, {n = 1, c[5]}, c[1] .. " results")
    t.eq(last_op(), {op = c[3], a = c[4]}, c[1] .. " call")
  end
end)

t.test("requests carry tam, -1 when absent", function()
  fresh()
  sim.set_exchange_results(5, 6)
  t.eq(t.pack(cl.GetTamCalls()), {n = 2, {}, 5})
  t.eq(t.pack(sim.last_request()), {n = 2, 0, -1})
  t.eq(t.pack(cl.GetTamCallsRange(3)), {n = 2, {}, 5})
  t.eq(t.pack(sim.last_request()), {n = 2, 0, 3})
  t.eq(t.pack(cl.ClearTam()), {n = 1, 6})
  t.eq(t.pack(sim.last_request()), {n = 2, 8, -1})
  t.eq(t.pack(cl.ClearTam(2)), {n = 1, 6})
  t.eq(t.pack(sim.last_request()), {n = 2, 8, 2})
end)

t.test("a non-number argument raises before anything is asked", function()
  fresh()
  local calls = {
    {cl.GetTamCalls, nil}, {cl.GetTamCallsRange, 1, "x"}, {cl.GetTamCallsRange, 1, 0, {}},
    {cl.ClearTam, nil}, {cl.DeleteTamCall, 1, nil}, {cl.SetFlagOnTamCall, 1, 2, "f"},
  }
  for i, c in ipairs(calls) do
    sim.clear_log()
    local ok, err = pcall(c[1], unpack(c, 2, 4))
    t.is(not ok and err:find("bad argument", 1, true), "call " .. i .. " raised: " .. tostring(err))
    t.eq(#sim.log(), 0, "call " .. i .. " asked the service")
  end
end)

t.test("a message table, named from the call list", function()
  fresh()
  sim.put(0, {id = 1, call_type = 1, port = 45, name = "Anna", number = "0301",
              path = "/data/tam/rec.1"})
  sim.set_indices(0, 0)
  sim.write_phonebook(nil, {{0, "x", "Anna"}})
  sim.add_message({index = 200, tam = 4294967295, duration = 300, is_new = 1, number = "0301",
                   day = 5, month = 3, year = 13, hour = 14, minute = 7, called_pty = "555",
                   path = "/data/tam/rec.1"})
  sim.add_message({index = 3, tam = 1, number = "0777", path = "/data/tam/rec.2"})
  sim.set_exchange_results(0, 0)
  local msgs, result = cl.GetTamCalls()
  t.eq(result, 0)
  t.eq(msgs, {
    {tam = -1, index = 200, duration = "0:06", date = "05.03.13 14:07", name = "Anna", inBook = 1,
     number = "0301", called_pty = "555", path = "/data/tam/rec.1", new = true},
    {tam = 1, index = 3, duration = "0:00", date = "00.00.00 00:00", number = "0777",
     called_pty = "", path = "/data/tam/rec.2", new = false},
  })
  t.eq(sim.stats().lock_depth, 0)
end)

t.test("ClearTam clears through the service", function()
  fresh()
  sim.add_message({index = 1, tam = 1})
  sim.add_message({index = 2, tam = 2})
  sim.set_exchange_results(0, 9)
  t.eq(cl.ClearTam(1), 9)
  t.eq(sim.message_count(), 1)
  local msgs = cl.GetTamCalls()
  t.eq(#msgs, 1)
  t.eq(msgs[1].tam, 2)
end)

t.test("an unreachable service gives an empty array and 1", function()
  fresh()
  sim.add_message({index = 1, tam = 1})
  sim.set_faults(true, false)
  t.eq(t.pack(cl.GetTamCalls(1)), {n = 2, {}, 1})
  t.eq(t.pack(cl.GetTamCallsRange(1, 0, 5)), {n = 2, {}, 1})
  t.eq(t.pack(cl.ClearTam(1)), {n = 1, 1})
  t.eq(opens(), 3)
  t.eq(sim.open_descriptors(), 0)
end)

t.done()
