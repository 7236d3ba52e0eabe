-- calllog-sim refuses what it cannot take: FILE:LINE for a malformed
-- description, and the device stays as it was.
local t = require "testlib"
local st = require "simtool"
require "libcallloglua"

local CALL = "[call]\ncall_type = 1\n"

-- Text of the file, line of the error, words the message must hold.
local cases = {
  { "newest = 3\n", 1, '"newest" outside a section' },
  { "[device]\nfirstsave = 1\n[device]\n", 3, "a second [device]" },
  { "[device]\nnewest = 400\n", 2, "newest: 400 is out of range 0..399" },
  { "[device]\ntoday = 1 2\n", 2, "today takes three numbers" },
  { "[calls]\n", 1, "unknown section [calls]" },
  { "[call\n", 1, "ends with ']'" },
  { CALL .. "number 0301234567\n", 3, 'expected "key = value"' },
  { CALL .. "colour = red\n", 3, 'unknown key "colour" in [call]' },
  { CALL .. "port = 1\nport = 2\n", 4, "port given twice" },
  { CALL .. "port = 256\n", 3, "port: 256 is out of range 0..255" },
  { CALL .. "chargeunits = 12x\n", 3, 'chargeunits: "12x" is not a number' },
  { CALL .. "name = " .. string.rep("n", 97) .. "\n", 3, "name: 97 bytes, at most 96 fit" },
  { CALL .. "number = " .. string.rep("1", 34) .. "\n", 3, "number: 34 bytes, at most 33 fit" },
  { CALL .. "name = J\\xG6rg\n", 3, "name: bad escape" },
  { CALL .. "name = a\\x00b\n", 3, "\\x00 would end the text early" },
  { CALL .. "date = 2026-02-29 10:00\n", 3, "date: no such date" },
  { CALL .. "date = 2040-01-01 10:00\n", 3, "does not fit in 32 bits" },
  { CALL .. "date = yesterday\n", 3, "date: not a date" },
  { "[call]\nid = 5\n\n[call]\ncall_type = 1\n", 1, "[call] has no call_type" },
  { "[message]\ndate = 2026-12-22 10:00\nday = 3\n", 3, "either date or day" },
  { "[message]\ndate = 2013-02-31 10:00\n", 2, "date: no such date" },
  { "[device]\noldest = -1\n", 2, "oldest: -1 is out of range 0..399" },
  { CALL .. "position = 3\n" .. CALL, 4, "[call] has no position: give position for every" },
  { CALL .. CALL .. "position = 3\n", 3, "a position, where the calls before have none" },
  { CALL .. "position = 7\n" .. CALL .. "position = 7\n", 6,
    "position 7 is taken by the call at line 1" },
  { CALL .. "position = 400\n", 3, "position: 400 is out of range 0..399" },
  { "[message]\nindex = 256\n", 2, "index: 256 is out of range 0..255" },
  { "[phonebook one]\n", 1, 'phonebook number: "one" is not a number' },
  { "[phonebook]\n0301\\x09 = Tab\n", 2, "cannot hold tabs" },
  -- A fault after a whole valid device: nothing of it is taken.
  { "[device]\nfirstsave = 99\n" .. string.rep(CALL, 5) .. "[phonebook]\n1 = A\n" .. CALL ..
    "path = " .. string.rep("p", 129) .. "\n", 17, "path: 129 bytes, at most 128 fit" },
  { string.rep(CALL, 401), 801, "more than 400 calls" },
}

st.load(st.example("small.device"))
local before = st.snapshot()
local book = st.ok("show")

local function unchanged(what)
  t.eq(st.snapshot(), before, what .. ": the device")
  t.eq(st.ok("show"), book, what .. ": the device and its phonebook")
end

t.test("a malformed description: FILE:LINE, exit 1, nothing loaded", function()
  local file = st.temp("bad.device")
  for i, c in ipairs(cases) do
    st.write(file, c[1])
    local code, out, err = st.run_tool({ "load", file })
    local what = "case " .. i .. " (" .. c[3] .. ")"
    t.eq(code, 1, what .. ": exit status")
    t.eq(out, "", what .. ": stdout")
    local prefix = file .. ":" .. c[2] .. ": "
    t.eq(err:sub(1, #prefix), prefix, what .. ": " .. err)
    t.is(err:find(c[3], 1, true), what .. ": message " .. err)
    unchanged(what)
  end
end)

t.test("a file that cannot be read", function()
  local missing = st.temp("missing.device")
  local code, _, err = st.run_tool({ "load", missing })
  t.eq(code, 1, "exit status")
  t.eq(err, missing .. ": cannot read: No such file or directory\n", "message")
  unchanged("missing file")
end)

t.test("bad options leave the device alone", function()
  local runs = {
    { { "add-call", "--number", "123" }, 2, "needs --call_type" },
    { { "add-call", "--call_type", "1", "--port", "300" }, 1, "--port: 300 is out of range" },
    { { "add-call", "--call_type", "1", "--colour", "red" }, 2, 'no option "--colour"' },
    { { "add-call", "--call_type" }, 2, "--call_type needs a value" },
    { { "add-message", "--number", string.rep("9", 21) }, 1, "at most 20 fit" },
    { { "set", "--firstsave", "1", "--today", "1 2" }, 1, "--today takes three numbers" },
    { { "set", "--newest", "3" }, 2, 'no option "--newest"' },
    { { "load" }, 2, "load: takes one FILE" },
    { { "frobnicate" }, 2, 'unknown command "frobnicate"' },
  }
  for _, r in ipairs(runs) do
    local code, _, err = st.run_tool(r[1])
    local what = table.concat(r[1], " ")
    t.eq(code, r[2], what .. ": exit status")
    t.is(err:find(r[3], 1, true), what .. ": message " .. err)
    unchanged(what)
  end
end)

t.done()
