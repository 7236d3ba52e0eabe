-- show writes only what load takes back: a device of odd values, shown,
-- loaded into a second state and shown again gives the same text, in time
-- zones with and without summer time.
local t = require "testlib"
local st = require "simtool"

local odd = assert(os.getenv("CALLLOG_SIM_TESTDATA"), "CALLLOG_SIM_TESTDATA is not set") ..
    "/odd.device"
local states = {
  first = { st.state },
  second = { st.temp("second.state") },
}
-- Left by an earlier run, perhaps of another build.
os.remove(states.second[1])

-- The tool in a zone, on one of the two states; it must succeed.
local function tool(zone, which, ...)
  local s = states[which]
  local prefix = string.format("TZ=%s CALLLOG_SIM_STATE=%s", zone,
    st.quote(s[1]))
  local code, out, err = st.run_tool({ ... }, prefix)
  if code ~= 0 then error(table.concat({ ... }, " ") .. ": exit " .. code .. ": " .. err, 2) end
  return out
end

-- What show writes, less the lines that name the state's files.
local function body(shown)
  return (shown:gsub("# Simulated device: [^\n]*\n", ""):gsub("\n# Phonebook [^\n]*\n", "\n"))
end

local function round_trip(zone)
  local shown = tool(zone, "first", "show")
  local file = st.temp("shown.device")
  st.write(file, shown)
  tool(zone, "second", "load", file)
  t.eq(body(tool(zone, "second", "show")), body(shown), zone .. ": shown again")
  -- In UTC every second has one name, so nothing was rounded on the way.
  t.eq(body(tool("UTC", "second", "show")), body(tool("UTC", "first", "show")),
    zone .. ": the second state shown in UTC")
  return shown
end

-- Lines show must write for the odd values: whole fields, raw message bytes,
-- seconds where local time is ambiguous.
local expected = {
  { "UTC", "\ndate = 1969-12-31 23:59:59\n" },
  { "Europe/Berlin", "\ndate = 1970-01-01 00:59:59\n" },
  { "Europe/Berlin", "\n# date: 2013-10-27 02:30:00 local time, which occurs twice here\n" ..
      "date = 1382837400\n" },
  { "Europe/Berlin", "\ndate = 2038-01-19 04:14:07\n" },
  { "America/St_Johns", "\ndate = 1901-12-13 17:15:00\n" },
  { "UTC", "\nname = Langer Name J\\xF6rg Wei\\xDF " .. string.rep("x", 74) .. "\n" },
  { "UTC", "\nnumber = 004930123456789012345678901234567\n" },
  { "UTC", "\nmsn_name = Caf\\xE9 zzzzzzzzzzzzzzzz\n" },
  { "UTC", "\nday = 31\nmonth = 2\nyear = 13\nhour = 10\nminute = 0\n" },
  { "UTC", "\nday = 29\nmonth = 2\nyear = 113\nhour = 23\nminute = 255\n" },
  { "UTC", "\ndate = 2000-02-29 00:00\n" },
  { "UTC", "\ndate = 2099-12-31 23:59\n" },
  { "UTC", "\nnewest = 2\noldest = 390\nfirstsave = -2147483648\nactive = -1\n" ..
      "today = 2147483647 -2147483648 -1\n" },
  { "UTC", "\n[call]\nposition = 390\nid = 1\n" },
  { "UTC", "\n[call]\nposition = 392\nid = 0\ncall_type = -1\n" },
  { "UTC", "\n[call]\nposition = 398\nid = 1000\ncall_type = 0\n" },
  { "UTC", "\n0711223344 = J\\xF6rg Wei\\xDF\n" },
}

t.test("odd values survive show and load in three zones", function()
  local shown = {}
  for _, zone in ipairs({ "UTC", "Europe/Berlin", "America/St_Johns" }) do
    tool(zone, "first", "load", odd)
    shown[zone] = round_trip(zone)
  end
  for _, e in ipairs(expected) do
    t.is(shown[e[1]]:find(e[2], 1, true), e[1] .. ": show writes " .. e[2])
  end
end)

t.test("what a description cannot hold is reported, and the rest loads", function()
  tool("UTC", "first", "load", odd)
  local sim = require "calllog_sim"
  sim.set_indices(500, -3)
  -- Books in any order and of any number, as the plug-in reads them.
  sim.write_phonebook({ { 1, "11", "Eins" }, { 0, "", "Nobody" },
    { -1, "22", "Zwei" }, { 1, "33", "Drei" } })
  local shown = tool("UTC", "first", "show")
  local file = st.temp("shown.device")
  st.write(file, shown)
  tool("UTC", "second", "load", file)
  t.is(shown:find("\n# newest position 500 lies outside the ring 0..399", 1, true), "newest")
  t.is(shown:find("\n# oldest position -3 lies outside the ring 0..399", 1, true), "oldest")
  t.is(shown:find("\n[phonebook 1]\n11 = Eins\n# line 2 has an empty number, which a " ..
    "description cannot hold\n\n[phonebook -1]\n22 = Zwei\n\n[phonebook 1]\n33 = Drei\n", 1,
    true), "the phonebook: " .. shown:match("# Phonebook.*"))
  t.eq(body(tool("UTC", "second", "show")):match("%[phonebook.*"),
    body(shown):match("%[phonebook.*"):gsub("# line 2[^\n]*\n", ""), "the phonebook loaded")
end)

-- Texts that look like a quoted value or a comment to load: what show and
-- the export write of them loads back without a warning, and the same.
t.test("show's and the export's output loads without a warning", function()
  local quoted = st.temp("quoted.device")
  st.write(quoted, table.concat({
    "[call]", "call_type = 1", "number = 0301", "name = \\x22Boss\\x22",
    "[call]", "call_type = 1", "number = 0302", "name = Team \\x232",
    "[message]", "tam = 0", "index = 1", "number = 0303", "called_pty = \\x27x\\x27 \\x23 y",
    "[phonebook 0]", "0303 = \\x22Boss\\x22 and Team \\x232", "" }, "\n"))
  tool("UTC", "first", "load", quoted)
  local shown = tool("UTC", "first", "show")
  local exported = tool("UTC", "first", "run", st.example("export_device.lua"))
  for what, text in pairs({ show = shown, export = exported }) do
    local file = st.temp(what .. ".device")
    st.write(file, text)
    local code, _, err = st.run_tool({ "load", file },
      "TZ=UTC CALLLOG_SIM_STATE=" .. st.quote(states.second[1]))
    t.eq({ code, err }, { 0, "" }, what .. ": loaded without a warning")
    local again = tool("UTC", "second", "show")
    for _, line in ipairs({ 'name = \\x22Boss"', "name = Team \\x232",
      "called_pty = 'x' \\x23 y", '0303 = "Boss" and Team \\x232' }) do
      t.is(again:find("\n" .. line .. "\n", 1, true), what .. ": " .. line .. " in " .. again)
    end
  end
end)

-- The head names the walk's last call the oldest only where it is.
t.test("show's head and its [device] section agree on the oldest position", function()
  local file = st.temp("pos.device")
  st.write(file, "[device]\nnewest = 1\noldest = 5\n[call]\nposition = 0\ncall_type = 1\n" ..
    "[call]\nposition = 1\ncall_type = 1\n")
  tool("UTC", "first", "load", file)
  local shown = tool("UTC", "first", "show")
  t.is(shown:find("\n# Call list: 2 calls, newest at position 1, the walk's last at 0\n", 1, true)
    and shown:find("\noldest = 5\n", 1, true), shown)
  tool("UTC", "first", "load", odd)
  shown = tool("UTC", "first", "show")
  local oldest = shown:match("\noldest = (%d+)\n")
  local head = shown:match("\n# Call list: [^\n]*oldest at (%d+)")
  t.is(head == nil or head == oldest, "a head's oldest is [device]'s: " .. tostring(head))
end)

t.done()
