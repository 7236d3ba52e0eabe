-- Lua code that runs inside a query, under the call-log lock, and calls the
-- module again: a call hook, and a __gc finalizer run by a collection step
-- while the query builds its tables.
local t = require "testlib"
local sim = require "calllog_sim"
require "libcallloglua"
local cl = callloglua

local with_plugin = os.getenv("CALLLOGLUA_TEST_PHONEBOOK") ~= "none"
local names = {"Anna", "Bert", "", "Carl", "anna"}
local firstsave = 42

-- A full ring, newest at 17, ids 400 down to 1, call types 1 to 4.
local function fresh()
  sim.reset()
  for i = 0, 399 do
    sim.put((17 - i) % 400, {id = 400 - i, call_type = 1 + i % 4, port = 40 + i % 3,
                             number = "0301", name = names[1 + i % 5],
                             path = i % 2 == 0 and "/rec/" .. i or ""})
  end
  sim.set_indices(17, 18)
  sim.set_firstsave(firstsave)
  sim.write_phonebook(nil, {{0, "x", "Anna"}})
end

local function locked() return sim.stats().lock_depth > 0 end

-- Runs outer() protected, with f run once from inside it while the lock is
-- held, by a call hook ("hook") or by a __gc finalizer ("gc"). Returns
-- outer's packed pcall results; fails the test when f never ran.
local function inside(kind, outer, f)
  local ran = false
  local function once()
    ran = true
    f()
  end
  local r
  if kind == "hook" then
    sim.clear_log()
    debug.sethook(function() if not ran and locked() then once() end end, "c")
    r = t.pack(pcall(outer))
    debug.sethook()
  else
    -- A chain of finalizers, each arming the next, until one runs under the
    -- lock; a collector that runs all the time makes that the first query.
    local function arm()
      local p = newproxy(true)
      getmetatable(p).__gc = function()
        if ran then return end
        if locked() then once() else arm() end
      end
    end
    collectgarbage("setpause", 50)
    collectgarbage("setstepmul", 1000)
    arm()
    collectgarbage("collect")
    for _ = 1, 20 do
      sim.clear_log()
      r = t.pack(pcall(outer))
      if ran then break end
    end
    ran, f = true, nil -- ends the chain
    collectgarbage("setpause", 200)
    collectgarbage("setstepmul", 200)
  end
  t.is(ran, kind .. ": never ran under the lock")
  return r
end

local function one_lock(what)
  local st = sim.stats()
  t.eq({st.lock_count, st.unlock_count, st.max_lock_depth, st.lock_depth, st.double_locks,
        st.stray_unlocks}, {1, 1, 1, 0, 0, 0}, what .. ": locks, unlocks, depth, faults")
end

-- The queries a nested call runs inside, taken in turn.
local outers = {
  {"GetAll", {7, 1}}, {"GetAllSince", {7, 0, firstsave}}, {"GetFirstN", {400, 7}},
  {"GetRange", {3, 400, 7, 1}},
}

local reads = {
  {"GetAll", {7}}, {"GetAll", {7, 1}}, {"GetAllSince", {7, 390, firstsave}},
  {"GetAllSince", {5, 0, firstsave + 1, 1}}, {"GetFirstN", {3, 7}}, {"GetFirstN", {10, 2, 7}},
  {"GetRange", {5, 10, 7, 1}}, {"GetNumCalls", {7}}, {"GetNumCalls", {4, 6}},
  {"GetNewestIndex", {}}, {"GetOldestIndex", {}}, {"Port2IntNumber", {40}},
}

local function call(c) return t.pack(cl[c[1]](unpack(c[2]))) end

for _, kind in ipairs({"hook", "gc"}) do
  t.test(kind .. ": reads inside a query give their usual results under its lock", function()
    fresh()
    for i, read in ipairs(reads) do
      local outer = outers[1 + i % #outers]
      local want, want_outer = call(read), call(outer)
      local got
      local r = inside(kind, function() return call(outer) end,
                       function() got = call(read) end)
      local what = read[1] .. " inside " .. outer[1]
      t.eq(got, want, what)
      t.eq(r, {n = 2, true, want_outer}, what .. ": the outer query")
      one_lock(what)
    end
  end)

  t.test(kind .. ": other calls inside a query are refused and ask the service nothing",
         function()
    -- The service call each makes outside a query, as the stand-in logs it.
    local calls = {
      {"ClearList", {}, "clear"}, {"ClearListByType", {7}, "clear_by_type"},
      {"SetActive", {1}, "set_active"}, {"GetActive", {}}, {"GetNumCallsToday", {0}, "get_calls_today"},
      {"GetTamCalls", {}, "open"}, {"GetTamCallsRange", {1, 0, 2}, "open"}, {"ClearTam", {}, "open"},
      {"DeleteTamCall", {1, 2}, "delete_tam_call"}, {"SetFlagOnTamCall", {1, 2, 1}, "set_flag"},
    }
    for _, c in ipairs(calls) do
      fresh()
      sim.set_active(5)
      local want_outer = call({"GetAll", {7}})
      local ok, err
      local r = inside(kind, function() return call({"GetAll", {7}}) end,
                       function() ok, err = pcall(cl[c[1]], unpack(c[2])) end)
      t.is(not ok and tostring(err):find(c[1] .. " refused: called from a hook or finalizer " ..
                                         "while a call-list query holds the call-log lock", 1, true),
           c[1] .. " raised: " .. tostring(err))
      t.eq(sim.log(), {}, c[1] .. ": the service was asked")
      t.eq(sim.stats().opens, 0, c[1] .. ": a descriptor was opened")
      t.eq(r, {n = 2, true, want_outer}, c[1] .. ": the outer query")
      one_lock(c[1])
      local back = t.pack(pcall(cl[c[1]], unpack(c[2])))
      t.is(back[1], c[1] .. " outside a query: " .. tostring(back[2]))
      if c[3] then
        t.eq(sim.log()[1].op, c[3], c[1] .. " outside a query")
      else
        t.eq(back[2], 5, "GetActive outside a query")
      end
    end
  end)

  t.test(kind .. ": an error not caught there ends the query, the lock released", function()
    fresh()
    local r = inside(kind, function() return cl.GetAll(7) end, function() cl.ClearList() end)
    t.is(not r[1] and tostring(r[2]):find("ClearList refused", 1, true),
         "the query raised: " .. tostring(r[2]))
    t.eq(sim.log(), {}, "the list was not cleared")
    one_lock("the failed query")
    t.eq(#cl.GetAll(7), 400, "the next query")
    t.eq(t.pack(pcall(cl.GetActive)), {n = 2, true, 0}, "GetActive outside a query")
  end)

  t.test(kind .. ": a nested query shares the phonebook answers of the hold", function()
    fresh()
    local want = call({"GetAll", {7, 1}})
    sim.pb_reset_stats()
    local got
    local r = inside(kind, function() return call({"GetAll", {7, 1}}) end,
                     function() got = call({"GetAll", {7, 1}}) end)
    t.eq(got, want, "the nested query")
    t.eq(r, {n = 2, true, want}, "the outer query")
    if with_plugin then
      t.eq(sim.pb_stats().is_name_calls, 4, "once per distinct name over both")
    end
    -- Answers of an earlier hold are not taken: under an outer query
    -- without them, the nested one asks afresh.
    sim.write_phonebook(nil, {{0, "x", "Bert"}})
    r = inside(kind, function() return cl.GetAll(7) end,
               function() got = call({"GetAll", {7, 1}}) end)
    t.eq(r[1], true, "the outer query")
    for _, e in ipairs(got[1]) do
      t.eq(e.inBook, (with_plugin and e.name == "Bert") and 1 or 0, "inBook of " .. e.name)
    end
  end)
end

t.done()
