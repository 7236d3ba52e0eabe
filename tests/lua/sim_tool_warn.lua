-- calllog-sim run --warn and exec --warn: one warning per mistake the module
-- answers silently, with the script's file and line, and the same results.
local t = require "testlib"
local st = require "simtool"

-- Each line a call, what --warn says of it (nil: nothing), and why. Every
-- check is made on the integer the device's Lua makes of an argument (cut
-- towards zero; 2147483647 beyond 32 bits, for NaN and infinities), and
-- writes its numbers the same way on the host and on the device.
local calls = {
  { "cl.GetAll(7, 1)" },
  { "cl.GetAllSince(7, 0)", "GetAllSince: takes mask, since_id and firstsave; with 2 arguments " ..
    "it returns nothing at all" },
  { "cl.GetAll(23)", "GetAll: type mask 23 has bits the module ignores (16); only 1, 2, 4 and 8 count" },
  { "cl.GetAll(19)", "GetAll: type mask 19 has bits the module ignores (16); only 1, 2, 4 and 8 count" },
  { "cl.GetAll(7, 9)", "GetAll: flags 9 has bits the module ignores (8); only 1, 2 and 4 count" },
  { "cl.GetAll(7, 8)", "GetAll: flags 8 has bits the module ignores (8); only 1, 2 and 4 count" },
  { "cl.GetFirstN(0, 7)", "GetFirstN: a count of 0 gives an empty result" },
  { "cl.GetRange(-2, 3, 7)", "GetRange: a skip of -2 counts as 0" },
  { "cl.GetRange(-5, 3, 7)", "GetRange: a skip of -5 counts as 0" },
  { "cl.GetTamCalls(12)", "GetTamCalls: machine 12 is none of 0 to 9 (ports 40 to 49) or -1" },
  { "cl.GetTamCalls(-2)", "GetTamCalls: machine -2 is none of 0 to 9 (ports 40 to 49) or -1" },
  { "cl.GetTamCallsRange(0, 0, 0)", "GetTamCallsRange: a count of 0 gives an empty result (-1: no limit)" },
  { "cl.DeleteTamCall()", "DeleteTamCall: the machine is left out: the service gets -1" },
  { "cl.DeleteTamCall(0)", "DeleteTamCall: the message index is left out: the service gets -1" },
  { "cl.DeleteTamCall(0, 99)", "DeleteTamCall: machine 0 has no message 99: nothing changes" },
  { "cl.SetFlagOnTamCall(0, 99, 1)", "SetFlagOnTamCall: machine 0 has no message 99: nothing changes" },
  { "cl.SetFlagOnTamCall(0, 0, 0)" },
  { "cl.ClearTam()", "ClearTam: the machine is left out: the service gets -1" },
  { "cl.GetNumCalls(7)" },
  -- Flag 1 counts the calls that GetAll with flag 1 lists: no mistake.
  { "cl.GetNumCalls(7, 1)" },
  { "cl.GetNumCallsToday(0, 1)" },
  { "cl.GetNumCallsToday(0, 8)", "GetNumCallsToday: flags 8 has bits the module ignores (8); only " ..
    "1, 2 and 4 count" },
  { "cl.GetAll(8)", "GetAll: type mask 8 selects no call: bits 1, 2 and 4 choose the calls" },
  { "cl.GetNumCalls(10)", "GetNumCalls: type mask 10 selects no call: with bit 8, only bits 1 " ..
    "and 4 select (running calls)" },
  { "cl.GetAll(15)" },
  { "cl.SetActive(2)", "SetActive: 2 is ignored: only 0 and 1 set the flag" },
  -- The module reads 1.
  { "cl.SetActive(1.5)" },
  { "cl.ClearListByType(8)", "ClearListByType: bits 8 clear nothing: only 1, 2 and 4 select calls " ..
    "to clear" },
  { "cl.Port2IntNumber(5)", "Port2IntNumber: port 5 has no internal number: it returns nothing " ..
    "(ports 0 to 4, 10 to 29 and 40 to 49 have one)" },
  { "cl.Port2IntNumber(40)" },
  -- A count beyond 32 bits is read as 2147483647: every call.
  { "cl.GetFirstN(-2^40, 7)" },
  -- A skip beyond 32 bits is read as 2147483647, past every call, as any
  -- large skip is: no mistake of its own.
  { "cl.GetRange(-2^40, 2, 7)" },
  { "cl.GetTamCallsRange(0, -2^40)" },
  { "cl.GetAll(2^32 + 7)", "GetAll: type mask 4294967303 (read as 2147483647) has bits the " ..
    "module ignores (2147483632); only 1, 2, 4 and 8 count" },
  { "cl.GetAll(0/0)", "GetAll: type mask nan (read as 2147483647) has bits the module ignores " ..
    "(2147483632); only 1, 2, 4 and 8 count" },
  { "cl.GetAll(7, 2^40)", "GetAll: flags 1099511627776 (read as 2147483647) has bits the module " ..
    "ignores (2147483640); only 1, 2 and 4 count" },
  { "cl.GetAll(-1)", "GetAll: type mask -1 has bits the module ignores (4294967280); only 1, 2, 4 " ..
    "and 8 count" },
  -- since_id and firstsave (4711) swapped: "all" every time.
  { "cl.GetAllSince(7, 4711, 3)", "GetAllSince: since_id 4711 is the list's firstsave value and " ..
    "firstsave 3 is not: are the two swapped? (the result is \"all\" every time)" },
  { "cl.GetAllSince(7, 3, 4711)" },
  -- A call that raises an argument error gets that error alone.
  { "pcall(cl.SetFlagOnTamCall, 0, 'a')" },
  { "pcall(cl.DeleteTamCall, 0, {})" },
  { "pcall(cl.GetRange, 'a', 0, 7)" },
  { "pcall(cl.GetFirstN, 0, 'x')" },
  { "pcall(cl.GetAll, 7, nil)" },
}

local function script()
  local lines = { 'require "libcallloglua"', "local cl = callloglua",
    "local function show(...) local r = { n = select('#', ...), ... } for i = 1, r.n do " ..
    "local v = r[i] io.write(type(v) == 'table' and ('#' .. #v) or tostring(v), ' ') end " ..
    "print() end" }
  for _, c in ipairs(calls) do lines[#lines + 1] = "show(" .. c[1] .. ")" end
  local path = st.temp("warned.lua")
  st.write(path, table.concat(lines, "\n") .. "\n")
  return path, 3 -- the line before the first call
end

local function expected(path, first)
  local r = {}
  for i, c in ipairs(calls) do
    if c[2] then r[#r + 1] = path .. ":" .. (first + i) .. ": warning: " .. c[2] end
  end
  return table.concat(r, "\n") .. "\n"
end

t.test("run --warn: each mistake said once with its line; the results as without", function()
  st.load(st.example("small.device"))
  local path, first = script()
  local code, plain, err = st.run_tool({ "run", path })
  t.eq({ code, err }, { 0, "" }, "without --warn")
  st.load(st.example("small.device"))
  local wcode, warned, werr = st.run_tool({ "run", "--warn", path })
  t.eq(wcode, 0, "with --warn: " .. werr)
  t.eq(warned, plain, "the same results")
  t.eq(werr, expected(path, first), "the warnings")
end)

t.test("exec --warn: the same for an interpreter that exec starts", function()
  st.load(st.example("small.device"))
  local path, first = script()
  local args = { "exec", "--warn" }
  for word in os.getenv("CALLLOG_SIM_LUA"):gmatch("[^ ]+") do args[#args + 1] = word end
  args[#args + 1] = path
  local code, _, err = st.run_tool(args)
  t.eq(code, 0, err)
  t.eq(err, expected(path, first), "the warnings")
end)

-- A script of these lines, run on the sample device without --warn and
-- with it; its path, and each run's exit status, output and errors.
local function both_ways(name, lines)
  local path = st.temp(name)
  st.write(path, table.concat(lines, "\n") .. "\n")
  st.load(st.example("small.device"))
  return path, { st.run_tool({ "run", path }) }, { st.run_tool({ "run", "--warn", path }) }
end

t.test("errors read the same with --warn; a tail call or pcall warns at the script's line", function()
  local path, plain, warned = both_ways("errors.lua", {
    'require "libcallloglua"',
    "local cl = callloglua",
    "local get = cl.GetAll",
    "local function page(skip) return cl.GetRange(skip, 3, 7) end",
    "print(select(2, pcall(function() cl.GetAll('x') end)))",
    "print(select(2, pcall(function() get('x') end)))",
    "print(select(2, pcall(cl.GetAll, 'x')))",
    "print(select(2, pcall(page, 'x')))",
    "page(-1)",
    "pcall(cl.GetAll, 23)",
    "cl.GetFirstN(3, {})",
  })
  t.eq({ warned[1], warned[2] }, { plain[1], plain[2] }, "the same errors caught")
  t.is(plain[2]:find("errors.lua:5: bad argument #1 to 'GetAll'", 1, true), plain[2])
  t.eq(warned[3], path .. ":4: warning: GetRange: a skip of -1 counts as 0\n" ..
    path .. ":10: warning: GetAll: type mask 23 has bits the module ignores (16); only 1, 2, 4 and 8 count\n" ..
    plain[3], "the warnings, then the same uncaught error")
end)

t.test("a field a result does not have: said once a line, results as without", function()
  local path, plain, warned = both_ways("fields.lua", {
    'require "libcallloglua"',
    "local cl = callloglua",
    "local calls, booked, msgs = cl.GetAll(7), cl.GetAll(7, 1), cl.GetTamCalls(0)",
    "for _, c in ipairs(calls) do local _ = c.callType end",
    "print(calls[1].inBook, booked[1].inBook ~= nil, msgs[1].is_new, msgs[1].new)",
    "local c = calls[1]",
    "if not c.seen then c.seen = true end",
    "print(c.seen, c.data, rawget(c, 'callType'), #calls, next(calls) ~= nil)",
    "local n = 0 for _ in pairs(c) do n = n + 1 end print(n)",
    "setmetatable(calls[2], {}) print(calls[2].callType)",
  })
  t.eq({ plain[1], plain[3] }, { 0, "" }, "without --warn")
  t.eq({ warned[1], warned[2] }, { plain[1], plain[2] }, "the same output")
  local w = path .. ":%d: warning: %s has no field %s: %s\n"
  t.eq(warned[3], w:format(4, "a call", "callType", "did you mean call_type?") ..
    w:format(5, "a call", "inBook", "it is there only with flags bit 1 (GetAll(mask, 1))") ..
    w:format(5, "a message", "is_new", "did you mean new?") ..
    w:format(8, "a call", "data", "did you mean date?"), "the warnings")
end)

t.test("a script without mistakes gets no warning, and LUA_INIT of its own still runs", function()
  st.load(st.example("small.device"))
  local path = st.temp("clean.lua")
  st.write(path, 'require "libcallloglua"\nprint(#callloglua.GetAll(7), INIT)\n')
  local code, out, err = st.run_tool({ "run", "--warn", path }, "LUA_INIT='INIT = 42'")
  t.eq({ code, out, err }, { 0, "8\t42\n", "" })
end)

t.done()
