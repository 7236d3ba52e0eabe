-- calllog-sim's command line: one option syntax for every command, help for
-- each command, and numbers printed as scripts see them.
local t = require "testlib"
local st = require "simtool"
require "libcallloglua"
local cl = callloglua

t.test("every option form works for every command that takes options", function()
  local forms = {
    { "set", "--firstsave=5" }, { "set", "--first-save", "5" }, { "set", "--first_save=5" },
    { "set", "--FirstSave", "5", bad = true },
  }
  for _, f in ipairs(forms) do
    st.ok("reset")
    local code, _, err = st.run_tool(f)
    local what = table.concat(f, " ")
    if f.bad then
      t.eq(code, 2, what .. ": names are matched exactly but for - and _")
    else
      t.eq({ code, err, (select(2, cl.GetAll(7))) }, { 0, "", 5 }, what)
    end
  end
  st.ok("set", "--today=1 2 3", "--active", "1")
  t.eq({ cl.GetNumCallsToday(0), cl.GetActive() }, { 6, 1 }, "--today=, --active")

  st.ok("reset")
  st.ok("add-call", "--call-type=4", "--port_name", "FON 1", "--msnname=Home", "--number=a=b")
  local c = cl.GetAll(7)[1]
  t.eq({ c.call_type, c.port_name, c.msn_name, c.number }, { 4, "FON 1", "Home", "a=b" },
    "add-call: the value runs from the first =")
  st.ok("add-message", "--called-pty=5551000", "--calledpty", "5552000", "--tam", "2")
  local m = cl.GetTamCalls()[1]
  t.eq({ m.tam, m.called_pty }, { 2, "5552000" }, "add-message: a later option wins")
end)

-- The commands, as the tool's own help lists them.
local function commands()
  local list = {}
  for cmd in ("\n" .. st.ok("help"):match("\nCommands:\n(.-)\n\n")):gmatch("\n  ([a-z][a-z-]*)") do
    list[#list + 1] = cmd
  end
  return list
end

t.test("help COMMAND and COMMAND --help print the command's usage", function()
  local all = st.ok("help")
  local cmds = commands()
  t.is(#cmds >= 12, table.concat(cmds, " "))
  for _, cmd in ipairs(cmds) do
    local text = st.ok("help", cmd)
    t.is(text:match("^Usage: calllog%-sim " .. cmd:gsub("%-", "%%-") .. "[ \n]"), text)
    t.eq(st.ok(cmd, "--help"), text, cmd .. " --help")
    t.eq(st.ok(cmd, "-h"), text, cmd .. " -h")
    t.is(all:find("\n  " .. cmd .. " ", 1, true), "help lists " .. cmd)
  end
  t.eq(st.ok("add-call", "--number", "1", "--help"), st.ok("help", "add-call"),
    "--help after other options")
  t.is(st.ok("help", "add-message"):find("highest index of that tam + 1", 1, true),
    "add-message's help says which index it picks")
  local code, _, err = st.run_tool({ "help", "frobnicate" })
  t.eq(code, 2, "help for an unknown command")
  t.is(err:find('no command "frobnicate"', 1, true), err)
end)

t.test("the docs' table of commands has each command's usage line as the help prints it", function()
  local doc = assert(st.read(st.examples .. "/../docs/calllog-sim.md"))
  local rows = {}
  -- The first table of the doc that names a command is its table of commands.
  for usage in doc:gmatch("\n| `([a-z][^`]*)` |") do
    local cmd = usage:match("^[a-z-]+")
    rows[cmd] = rows[cmd] or usage
  end
  for _, cmd in ipairs(commands()) do
    local usage = st.ok("help", cmd):match("^Usage: calllog%-sim ([^\n]*)")
    t.eq(rows[cmd], usage, "docs/calllog-sim.md's row of " .. cmd)
  end
  local serve = st.ok("help", "serve")
  t.is(serve:find("\n  --port N: 0 to 65535; when not given, 8080\n", 1, true) and
    serve:find("\n  --page-seconds S: 1 to 86400; when not given, $CALLLOG_SIM_PAGE_SECONDS or 60\n",
      1, true), "the ranges and defaults of serve's rows: " .. serve)
end)

t.test("run and exec hand --help after the script to the script", function()
  local script = st.temp("args.lua")
  st.write(script, "print(table.concat(arg, ' '))\n")
  t.eq(st.ok("run", script, "--help", "-h"), "--help -h\n", "the script's arguments")
  t.eq(st.ok("exec", "sh", "-c", 'echo "$1"', "sh", "--help"), "--help\n",
    "the program's arguments")
end)

t.test("add-message: new by default, a held index refused, counts in words", function()
  st.ok("reset")
  t.eq(st.ok("add-message", "--tam", "3", "--number", "0301"),
    "added message 0 of tam 3 (1 message)\n", "the first message")
  t.eq(st.ok("add-message", "--tam", "3", "--index", "7"), "added message 7 of tam 3 (2 messages)\n",
    "an index of its own")
  t.eq(st.ok("add-message", "--tam", "3"), "added message 8 of tam 3 (3 messages)\n",
    "the highest index + 1")
  t.eq(st.ok("add-message", "--tam", "4", "--index", "7", "--new", "0"),
    "added message 7 of tam 4 (4 messages)\n", "the same index on another machine")
  local before = cl.GetTamCalls()
  local code, out, err = st.run_tool({ "add-message", "--tam", "3", "--index", "7" })
  t.eq({ code, out, err }, { 1, "", "calllog-sim add-message: tam 3 already holds message 7\n" },
    "a held index")
  t.eq(cl.GetTamCalls(), before, "nothing added")
  local new = {}
  for i, m in ipairs(before) do new[i] = m.new end
  t.eq(new, { true, true, true, false }, "new unless --new 0")
end)

t.test("ids and other 32-bit values print as scripts see them", function()
  st.ok("reset")
  t.eq(st.ok("add-call", "--call_type", "1", "--id", "2147483648"),
    "added call -2147483648 at position 0 (oldest at 0)\n", "add-call")
  t.eq(st.ok("add-call", "--call_type", "1"), "added call -2147483647 at position 1 (oldest at 0)\n",
    "the next id")
  t.eq(st.ok("add-call", "--call_type", "1", "--id", "-1", "--duration", "4294967295"),
    "added call -1 at position 2 (oldest at 0)\n", "a negative id")
  t.eq(st.ok("set", "--firstsave", "4294967295"), "firstsave -1\n", "set")
  local before = st.snapshot()
  local shown = st.ok("show")
  t.is(shown:find("\nid = -2147483648\n", 1, true) and shown:find("\nid = -1\n", 1, true) and
    shown:find("\nduration = -1\n", 1, true), shown)
  local saved = st.temp("signed.device")
  st.write(saved, shown)
  st.load(saved)
  t.eq(st.snapshot(), before, "show's signed values load back")
end)

t.test("a mistyped command or option: did you mean, only where one is close", function()
  local cases = {
    { { "lod", "x" }, 'unknown command "lod": did you mean "load"?' },
    { { "sohw" }, 'unknown command "sohw": did you mean "show"?' },
    { { "frobnicate" }, 'unknown command "frobnicate"\n' },
    { { "help", "lod" }, 'help: no command "lod": did you mean "load"?' },
    { { "help", "frobnicate" }, 'help: no command "frobnicate"\n' },
    { { "add-call", "--cal_type", "1" }, 'no option "--cal_type": did you mean --call_type?' },
    { { "add-message", "--nwe", "1" }, 'no option "--nwe": did you mean --new?' },
    { { "add-call", "--colour", "red" },
      'no option "--colour" (add-call takes --FIELD VALUE for the fields of its help, ' ..
      '--name-from-phonebook, --latin1)' },
    { { "set", "--firstsav", "3" }, 'no option "--firstsav": did you mean --firstsave?' },
    { { "add-contact", "--nmae", "x", "--number", "1" }, 'no option "--nmae": did you mean --name?' },
    { { "serve", ".", "--prot", "1" }, 'no option "--prot": did you mean --port?' },
    -- The options without a value, and those before the command, as well.
    { { "add-call", "--call_type", "1", "--latn1" }, 'no option "--latn1": did you mean --latin1?' },
    { { "run", "--wran", "x.lua" }, 'no option "--wran": did you mean --warn?' },
    { { "exec", "--wran", "lua5.1" }, 'no option "--wran": did you mean --warn?' },
    { { "serve", "--wran", "." }, 'no option "--wran": did you mean --warn?' },
    { { "screenshot", "a.lua", "b.png", "--heigth", "9" }, 'no option "--heigth": did you mean --height?' },
    { { "--devcie", "show" }, 'unknown option "--devcie": did you mean --device?' },
    { { "show", "--all" }, 'no option "--all" (show takes none)' },
    { { "add-contact", "--latin1=1" }, "--latin1 takes no value" },
  }
  for _, c in ipairs(cases) do
    local code, _, err = st.run_tool(c[1])
    t.eq(code, 2, table.concat(c[1], " "))
    t.is(err:find(c[2], 1, true), table.concat(c[1], " ") .. ": " .. err)
  end
end)

t.test("one list of fields: the help, the calllog_sim module and the module's tables", function()
  local sim = require "calllog_sim"
  local function help_fields(command)
    local text = st.ok("help", command)
    local list = text:match("\n  fields:(.-)\n[^ ]") or text:match("\n  fields:(.*)$")
    local set, n = {}, 0
    for key in (list or ""):gmatch("[%w_]+") do set[key], n = true, n + 1 end
    return set, n
  end
  local function keys(tbl, without)
    local set = {}
    for k in pairs(tbl) do if not without[k] then set[k] = true end end
    return set
  end
  local calls, ncalls = help_fields("add-call")
  t.eq(ncalls, #sim.fields("call"), "add-call lists every field of a call")
  -- Every field the help names reaches the record through calllog_sim.put.
  local entry = {}
  for key in pairs(calls) do entry[key] = key == "call_type" and 1 or key == "date" and 0 or
    (key == "id" or key == "port" or key == "duration" or key == "chargeunits" or
     key == "msn_type") and 3 or "v" .. key end
  sim.reset()
  sim.put(0, entry)
  sim.set_indices(0, 0)
  local got = cl.GetAll(7, 1)[1]
  t.eq(keys(got, { inBook = true }), calls, "an entry table's keys are the fields of a call")
  for key, value in pairs(entry) do
    if type(value) == "string" then t.eq(got[key], value, key) end
  end
  t.eq({ got.id, got.port, got.chargeunits, got.msn_type }, { 3, 3, 3, 3 }, "numbers")

  local messages = help_fields("add-message")
  sim.add_message({ tam = 1, index = 2, new = 1, number = "0301", called_pty = "555",
                    path = "/rec", day = 1, month = 2, year = 3, hour = 4, minute = 5 })
  sim.set_exchange_results(0, 0)
  local m = cl.GetTamCalls()[1]
  local date_bytes = { day = true, month = true, year = true, hour = true, minute = true }
  for k in pairs(date_bytes) do messages[k] = nil end
  t.eq(keys(m, { name = true, inBook = true }), messages,
    "a message table's keys are the fields of a message, its date as one")
  t.eq({ m.tam, m.index, m.new, m.number, m.called_pty, m.path, m.date },
    { 1, 2, true, "0301", "555", "/rec", "01.02.03 04:05" }, "the message, field by field")
end)

t.done()
