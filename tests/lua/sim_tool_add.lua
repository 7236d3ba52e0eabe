-- calllog-sim add-call, add-message and set, as a script sees their effect.
local t = require "testlib"
local st = require "simtool"
require "libcallloglua"
local cl = callloglua

local function ring()
  return { cl.GetNewestIndex(), cl.GetOldestIndex(), cl.GetNumCalls(7) }
end

-- A description of n incoming calls with ids from first on, the newest at newest.
local function calls_file(n, newest, first)
  local out = { "[device]", "newest = " .. newest }
  for i = 1, n do
    out[#out + 1] = string.format("[call]\ncall_type = 1\nid = %d\nnumber = %d", first + i - 1, i)
  end
  local path = st.temp("ring.device")
  st.write(path, table.concat(out, "\n") .. "\n")
  return path
end

t.test("add-call moves the newest position on and wraps the full ring", function()
  st.load(st.example("full-ring.device"))
  local running = #cl.GetAll(15)
  t.eq(st.ok("add-call", "--call_type", "1", "--number", "0301234567", "--name", "J\\xF6rg"),
    "added call 7401 at position 138 (oldest at 139)\n", "output")
  t.eq(ring(), { 138, 139, 341 }, "newest, oldest, calls")
  t.eq(#cl.GetAll(15), running - 1, "the oldest call (running, id 7001) is gone")
  local newest = cl.GetFirstN(1, 7)[1]
  t.eq({ newest.id, newest.name, newest.number }, { 7401, "J\246rg", "0301234567" }, "new call")

  st.load(calls_file(400, 399, 1))
  st.ok("add-call", "--call-type=4", "--id", "4000000000")
  t.eq(ring(), { 0, 1, 400 }, "399 wraps to 0 and the oldest follows")
  st.ok("add-call", "--call_type", "2")
  t.eq(t.ids(cl.GetFirstN(3, 7)), { -294967295, -294967296, 400 },
    "ids go on from the newest call's")
end)

t.test("add-call on a ring that is not full, and on an empty one", function()
  st.load(calls_file(3, 399, 10))
  st.ok("add-call", "--call_type", "1")
  t.eq(ring(), { 0, 397, 4 }, "wraps to 0 and keeps the oldest")
  st.ok("reset")
  t.eq(st.ok("add-call", "--call_type", "1", "--date", "2026-12-22 14:05"),
    "added call 1 at position 0 (oldest at 0)\n", "the first call of an empty list")
  t.eq(cl.GetFirstN(1, 7)[1].date, "22.12.26 14:05", "date")
end)

t.test("add-message takes the next index of its machine and the caller's name", function()
  st.load(st.example("small.device"))
  st.ok("add-message", "--tam", "0", "--number", "0301234567", "--path",
    "/data/tam/rec/rec.0.000", "--new", "1", "--date", "2026-12-22 14:05", "--duration", "61")
  st.ok("add-message", "--tam", "7", "--number", "0891230000", "--day", "255", "--month", "1",
    "--year", "13", "--hour", "10", "--minute", "30")
  local messages = cl.GetTamCalls()
  t.eq(#messages, 6, "messages")
  local m, n = messages[5], messages[6]
  t.eq({ m.tam, m.index, m.name, m.new, m.date, m.duration },
    { 0, 2, "Anna Becker", true, "22.12.26 14:05", "0:02" }, "added to machine 0")
  t.eq({ n.tam, n.index, n.name, n.new, n.date }, { 7, 0, "Bernd Schulz", true, "255.01.13 10:3" },
    "a new machine, raw date bytes, a name from the phonebook")
end)

t.test("the simulated service flags and deletes as documented, a missing message included", function()
  st.ok("reset")
  st.ok("add-message", "--tam", "0", "--new", "0")
  st.ok("add-message", "--tam", "1")
  local function marks()
    local out = {}
    for i, m in ipairs(cl.GetTamCalls()) do out[i] = { m.tam, m.index, m.new } end
    return out
  end
  local steps = {
    { cl.SetFlagOnTamCall, { 0, 0, 7 }, { { 0, 0, true }, { 1, 0, true } }, "any flag but 0: new" },
    { cl.SetFlagOnTamCall, { 1, 0, 0 }, { { 0, 0, true }, { 1, 0, false } }, "flag 0: heard" },
    { cl.SetFlagOnTamCall, { 1, 5, 0 }, { { 0, 0, true }, { 1, 0, false } }, "no such index" },
    { cl.DeleteTamCall, { 2, 0 }, { { 0, 0, true }, { 1, 0, false } }, "no such machine" },
    { cl.DeleteTamCall, { 0, 0 }, { { 1, 0, false } }, "deleted" },
  }
  for _, s in ipairs(steps) do
    t.eq(s[1](unpack(s[2])), 0, s[4] .. ": result")
    t.eq(marks(), s[3], s[4])
  end
end)

t.test("set: a new firstsave makes GetAllSince start over", function()
  st.load(st.example("small.device"))
  local calls, firstsave = cl.GetAll(7)
  t.eq(select(3, cl.GetAllSince(7, calls[1].id, firstsave)), "delta", "before")
  t.eq(st.ok("set", "--firstsave", "4712", "--active", "0", "--today", "5 0 1"),
    "firstsave 4712, active 0, today 5 0 1\n", "output")
  t.eq({ select(2, cl.GetAllSince(7, calls[1].id, firstsave)) }, { 4712, "all" }, "after")
  t.eq({ cl.GetActive(), cl.GetNumCallsToday(0) }, { 0, 6 }, "active, today")
end)

t.test("set prints what it set, and only that", function()
  st.load(st.example("small.device"))
  t.eq(st.ok("set", "--today", "3 1 2"), "today 3 1 2\n", "today alone")
  t.eq(st.ok("set", "--active", "0"), "active 0\n", "active alone")
  t.eq(st.ok("set", "--today", "4294967295 0 -1"), "today -1 0 -1\n", "as scripts see them")
end)

t.test("add-contact: an entry the module finds, which show and load carry", function()
  st.load(st.example("small.device"))
  t.eq(st.ok("add-contact", "--number", "0309998887", "--name", "J\\xF6rg"),
    "added 0309998887 to phonebook 0 (6 entries in all)\n", "book 0 when left out")
  t.eq(st.ok("add-contact", "--number=0301", "--name", "Eins", "--book", "1"),
    "added 0301 to phonebook 1 (7 entries in all)\n", "another book")
  st.ok("add-message", "--number", "0309998887")
  require("calllog_sim").pb_reload()
  local msgs = cl.GetTamCalls()
  t.eq(msgs[#msgs].name, "J\246rg", "the message's caller found in the phonebook")
  local shown = st.ok("show")
  t.is(shown:find("\n0309998887 = J\\xF6rg\n", 1, true) and
    shown:find("[phonebook 1]\n0221998877 = Hotline\n0301 = Eins\n", 1, true), shown)
  local saved = st.temp("contacts.device")
  st.write(saved, shown)
  st.load(saved)
  t.eq(st.ok("show"), shown, "load takes the entries back")
  for _, bad in ipairs({
    { { "--number", "1" }, 2, "needs --number and --name" },
    { { "--number", "", "--name", "x" }, 1, "the number is empty" },
    { { "--number", "1\\x09", "--name", "x" }, 1, "cannot hold tabs" },
    { { "--number", "1", "--name", "x", "--book", "x" }, 1, "is not a number" },
    { { "--number", "1", "--name", "x", "--colour", "red" }, 2, "no option" },
  }) do
    local code, _, err = st.run_tool({ "add-contact", unpack(bad[1]) })
    t.eq(code, bad[2], table.concat(bad[1], " "))
    t.is(err:find(bad[3], 1, true), err)
  end
  -- The phonebook is the device's: a file where an older kit kept it is
  -- neither read nor written.
  local old = st.state .. ".phonebook"
  st.write(old, "0\t1\tmine\n")
  t.eq(st.run_tool({ "add-contact", "--number", "2", "--name", "x" }), 0, "add-contact")
  t.eq(st.read(old), "0\t1\tmine\n", "a file beside the state left as it was")
  t.is(not st.ok("show"):find("mine", 1, true), "and not read")
  os.remove(old)
end)

t.test("a NUL ends a book line for the plug-in, show and every change alike", function()
  st.ok("reset")
  st.ok("add-contact", "--number", "111", "--name", "Anna")
  st.ok("add-contact", "--number", "222", "--name", "Bob")
  -- The state file is outside input: Anna's line ends with a NUL instead.
  local bytes = st.read(st.state)
  local doctored, n = bytes:gsub("0\t111\tAnna\n", "0\t111\tAnna\0")
  t.is(n > 0, "the book text is in the state file")
  st.write(st.state, doctored)
  local function in_book()
    require("calllog_sim").pb_reload()
    local seen = {}
    for _, c in ipairs(cl.GetAll(7, 1)) do seen[#seen + 1] = c.number .. " " .. c.inBook end
    return table.concat(seen, ",")
  end
  st.ok("add-call", "--call_type", "1", "--number", "222", "--name-from-phonebook")
  t.eq(cl.GetFirstN(1, 7)[1].name, "Bob", "add-call finds the entry after the NUL")
  t.eq(in_book(), "222 1", "a script finds it")
  local book = "[phonebook 0]\n111 = Anna\n222 = Bob\n"
  t.is(st.ok("show"):find(book, 1, true), "show lists both")
  st.ok("add-contact", "--number", "333", "--name", "Carl")
  t.is(st.ok("show"):find("[phonebook 0]\n111 = Anna\n222 = Bob\n333 = Carl\n", 1, true),
    "a change of the book keeps every entry")
  t.eq(in_book(), "222 1", "also for scripts")
end)

t.test("names as the device stores them: --latin1 and --name-from-phonebook", function()
  st.ok("reset")
  t.eq(st.ok("add-contact", "--number", "0301", "--name", "J\195\182rg Wei\195\159", "--latin1"),
    "added 0301 to phonebook 0 (1 entry in all)\n")
  st.ok("add-call", "--call_type", "1", "--number", "0301", "--name-from-phonebook")
  local code, _, err = st.run_tool({ "add-call", "--call_type", "2", "--number", "0999",
    "--name-from-phonebook" })
  t.eq({ code, err }, { 0, "calllog-sim add-call: the phonebook has no entry for 0999: the call " ..
    "gets no name\n" })
  st.ok("add-call", "--call_type", "4", "--name", "Ren\195\169e", "--port_name", "FON \195\169",
    "--latin1")
  st.ok("add-message", "--number", "0301", "--called_pty", "B\195\188ro", "--latin1")
  require("calllog_sim").pb_reload()
  local calls = cl.GetAll(7, 1)
  t.eq({ calls[1].name, calls[1].port_name, calls[2].name, calls[3].name, calls[3].inBook },
    { "Ren\233e", "FON \233", "", "J\246rg Wei\223", 1 }, "stored in Latin-1, from the phonebook")
  local messages = cl.GetTamCalls()
  t.eq(messages[1].called_pty, "B\252ro", "a message's text")
  local refusals = {
    { { "add-call", "--call_type", "1", "--name", "\231\142\139", "--latin1" },
      '--name: "\231\142\139" (U+738B) is not in Latin-1' },
    { { "add-contact", "--number", "1", "--name", "\226\130\172", "--latin1" },
      '"\226\130\172" (U+20AC) is not in Latin-1' },
    { { "add-call", "--call_type", "1", "--name", "\246", "--latin1" }, "byte 1 is not UTF-8" },
    { { "add-call", "--call_type", "1", "--name", "X", "--name-from-phonebook", "--number", "1" },
      "takes --name or --name-from-phonebook, not both" },
    { { "add-call", "--call_type", "1", "--name-from-phonebook" }, "--name-from-phonebook needs --number" },
  }
  for _, r in ipairs(refusals) do
    local c, _, e = st.run_tool(r[1])
    t.is(c ~= 0 and e:find(r[2], 1, true), table.concat(r[1], " ") .. ": " .. e)
  end
  t.eq(#cl.GetAll(7), 3, "nothing added by a refused command")
end)

-- The exchange's faults and scripted replies are a test's view of the
-- service: show still writes the stored messages (and says what is set), so
-- that what it wrote loads back whole, and add-message still finds them.
t.test("show and add-message see the stored messages whatever the exchange is set to do", function()
  local sim = require "calllog_sim"
  st.load(st.example("small.device"))
  local stored = #cl.GetTamCalls()
  t.is(stored > 0, "the sample device has messages")
  sim.set_faults(1, 0, 2)
  sim.script_reply(2, { result = 0 })
  local shown = st.ok("show")
  local _, messages = shown:gsub("%[message%]", "")
  t.eq(messages, stored, "every stored message shown")
  t.is(shown:find("# The exchange is set to fail at its opening.", 1, true), "the fault said")
  t.is(shown:find("# The exchange is set to fail after 2 replies.", 1, true), "the receive fault said")
  t.is(shown:find("# The exchange answers with 1 scripted reply, not these messages.", 1, true),
    "the script said")
  local file = st.temp("faults.device")
  st.write(file, shown)
  st.load(file)
  sim.set_faults(0, 0, -1)
  sim.clear_script()
  t.eq(#cl.GetTamCalls(), stored, "loaded back whole")

  -- A refused add-message leaves the state file as it was, byte for byte.
  local first = cl.GetTamCalls()[1]
  sim.set_faults(1, 1, 0)
  local before = st.read(st.state)
  local code = st.run_tool({ "add-message", "--tam", tostring(first.tam), "--index",
    tostring(first.index) })
  t.eq(code, 1, "a message that is there already is refused")
  t.is(st.read(st.state) == before, "the state file unchanged")
  t.eq(st.ok("add-message", "--tam", "5"):match("^added message 0 of tam 5"), "added message 0 of tam 5",
    "the next index found with the exchange failing")
  sim.set_faults(0, 0, -1)
end)

t.done()
