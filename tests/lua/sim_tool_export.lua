-- examples/export_device.lua: a device exported under calllog-sim run and
-- loaded into a second state answers every query as the first does. The
-- clock is frozen, so running calls compare too.
local t = require "testlib"
local st = require "simtool"

local data = assert(os.getenv("CALLLOG_SIM_TESTDATA"), "CALLLOG_SIM_TESTDATA is not set")
local queries = data .. "/../lua/device_queries.lua"
local export = st.example("export_device.lua")
local states = {
  first = { st.state },
  second = { st.temp("second.state") },
}
os.remove(states.second[1])

-- A sanitized build cannot take faketime's library (its waits fail now and
-- then), so there the running calls' lengths are compared apart.
local frozen = os.getenv("ASAN_OPTIONS") == nil

-- The tool on one of the two states, in a zone with summer time, at a fixed
-- time where it can; it must succeed. Its stdout and stderr.
local function tool(which, ...)
  local s = states[which]
  local prefix = string.format("TZ=Europe/Berlin CALLLOG_SIM_STATE=%s",
    st.quote(s[1]))
  if frozen then prefix = prefix .. " faketime -f " .. st.quote("2026-12-24 10:00:00") end
  local code, out, err = st.run_tool({ ... }, prefix)
  if code ~= 0 then error(table.concat({ ... }, " ") .. ": exit " .. code .. ": " .. err, 2) end
  return out, err
end

-- The export's own reports (under qemu, stderr also holds the loader's
-- words about the host's faketime library).
local function reports(err)
  local found = {}
  for line in err:gmatch("[^\n]+") do
    if line:find("^export_device: ") then found[#found + 1] = line end
  end
  return found
end

-- Exports the first state into the second; what the export reported.
local function export_into_second()
  local exported, err = tool("first", "run", export)
  local file = st.temp("export.device")
  st.write(file, exported)
  tool("second", "load", file)
  return reports(err), exported
end

local function lines(s)
  local out = {}
  for line in s:gmatch("[^\n]*\n") do out[#out + 1] = line end
  return out
end

-- A running call's length in minutes, from "H:MM".
local function minutes(line)
  local h, m = line:match(" (%d+):(%d%d)\n$")
  return h and tonumber(h) * 60 + tonumber(m)
end

local function same_answers(what)
  local mode = frozen and "" or "apart"
  local a = lines(tool("first", "run", queries, mode))
  local b = lines(tool("second", "run", queries, mode))
  t.is(#a > 600, what .. ": the queries ran")
  -- Read a little apart in time, the two lengths may be a minute apart.
  for i, line in ipairs(a) do
    if line:find("^running ") and b[i] and b[i]:find("^running ") then
      local ma, mb = minutes(line), minutes(b[i])
      t.is(ma and mb and math.abs(ma - mb) <= 1, what .. ": " .. line .. b[i])
      a[i], b[i] = "", ""
    end
  end
  for i = 1, math.max(#a, #b) do
    if a[i] ~= b[i] then
      error(what .. ": the device answers\n  " .. tostring(a[i]) .. "but the copy\n  " ..
        tostring(b[i]), 2)
    end
  end
end

t.test("a copy answers every query as the device does", function()
  for _, device in ipairs({ data .. "/odd.device", st.example("small.device"),
    st.example("full-ring.device") }) do
    tool("first", "load", device)
    local found = export_into_second()
    t.eq(table.concat(found, "\n"), "", device .. ": reports")
    same_answers(device)
  end
end)

-- The same file from every build, the device's included: what the module
-- shows does not depend on the host. To write it anew, load odd.device and
-- run the export with TZ=Europe/Berlin under faketime -f "2026-12-24 10:00:00".
t.test("the export of the odd device, as every build writes it", function()
  if not frozen then return end
  tool("first", "load", data .. "/odd.device")
  local _, exported = export_into_second()
  t.eq(exported, st.read(data .. "/odd-export.device"), "tests/data/odd-export.device")
end)

t.test("the export names its zone, and load in another zone says which its times assume", function()
  tool("first", "load", st.example("small.device"))
  local exported = tool("first", "run", export)
  t.is(exported:find("\n# time zone: Europe/Berlin\n", 1, true), "the header names the zone")
  local file = st.temp("zoned.device")
  st.write(file, exported)
  local code, _, err = st.run_tool({ "load", file }, "TZ=UTC")
  t.eq({ code, err }, { 0, file .. ": its times are local times of Europe/Berlin, and this " ..
    "zone is UTC: to see them as the device did, set TZ=Europe/Berlin for load and for every " ..
    "run after it\n" }, "another zone")
  code, _, err = st.run_tool({ "load", file }, "TZ=Europe/Berlin")
  t.eq({ code, err }, { 0, "" }, "the same zone")
end)

t.test("what a copy cannot carry is reported", function()
  local sim = require "calllog_sim"
  local cases = {
    { function() sim.set_indices(500, 3) end, "the newest position, 500, lies outside the ring" },
    { function()
      -- A running call after a call with a lower id.
      sim.reset()
      sim.put(0, { id = 1, call_type = 1, date = 1e9 })
      sim.put(1, { id = 5, call_type = 5, date = 1798102000 })
      sim.put(2, { id = 2, call_type = 1, date = 1e9 })
      sim.put(3, { id = 9, call_type = 6, date = 1798102000 })
      sim.set_indices(3, 0)
    end, "ids do not fall from the newest call to the oldest" },
    { function() sim.set_exchange_results(4, 0) end, "list ended with result 4" },
  }
  for _, c in ipairs(cases) do
    tool("first", "load", data .. "/odd.device")
    c[1]()
    local found, exported = export_into_second()
    t.eq(#found, 1, c[2] .. ": one report")
    t.is(found[1]:find(c[2], 1, true), c[2] .. ": " .. tostring(found[1]))
    local said = found[1]:sub(#"export_device: " + 1)
    t.is(exported:find("\n# warning: " .. said .. "\n", 1, true), c[2] .. ": in the file")
  end
end)

-- A test's faults and scripted replies change the module's view, not the
-- device: the export still carries every stored message, says what was
-- set, and leaves it set.
t.test("the export reads the stored messages with the exchange's settings set aside", function()
  local sim = require "calllog_sim"
  tool("first", "load", data .. "/odd.device")
  local stored = sim.message_count()
  t.is(stored > 0, "the device has messages")
  sim.set_faults(1, 0, 3)
  sim.script_reply(2, { result = 0 })
  local found, exported = export_into_second()
  t.eq(found, {}, "nothing reported")
  local _, n = exported:gsub("\n%[message%]\n", "")
  t.eq(n, stored, "every stored message exported")
  t.is(exported:find("# The simulated exchange was set to fail at its opening, to fail after 3 " ..
    "replies, to answer with 1 reply of a script; the messages below are the stored ones", 1, true),
    "the head says what was set")
  t.eq(sim.exchange_settings(), { fail_open = true, fail_send = false, fail_recv_after = 3,
    scripted = 1 }, "put back as they were")
  sim.set_faults(0, 0, -1)
  sim.clear_script()
end)

-- The export writes every field of the kit's one list of fields: a field
-- added there and not to the export fails here. A message's date is one
-- field or its five bytes.
t.test("the export writes every field of a call and of a message", function()
  local sim = require "calllog_sim"
  -- One call and one message with no field at its default, which the
  -- export leaves out.
  local numbers = { id = 7, call_type = 1, port = 3, date = 1e9, duration = 61, chargeunits = 2,
    msn_type = 2, tam = 1, index = 2, new = 1, day = 3, month = 4, year = 5, hour = 6, minute = 7 }
  local records = { call = {}, message = {} }
  for kind, record in pairs(records) do
    for _, key in ipairs(sim.fields(kind)) do record[key] = numbers[key] or ("v" .. key) end
  end
  records.message.date = nil -- its five bytes
  sim.reset()
  sim.put(0, records.call)
  sim.set_indices(0, 0)
  sim.add_message(records.message)
  local _, exported = export_into_second()
  local written = { call = {}, message = {} }
  local block
  for line in exported:gmatch("[^\n]+") do
    local section = line:match("^%[(%a+)%]$")
    if section then block = written[section] end
    local key = line:match("^([%w_]+) = ")
    if block and key then block[key] = true end
  end
  local date_bytes = { day = true, month = true, year = true, hour = true, minute = true }
  for kind, keys in pairs(written) do
    for _, key in ipairs(sim.fields(kind)) do
      local alternative = kind == "message" and (key == "date" or date_bytes[key]) and
        (keys.date or keys.day)
      t.is(keys[key] or alternative, "the export writes " .. kind .. " field " .. key)
    end
  end
end)

t.done()
