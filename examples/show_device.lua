-- Prints the call list and the answering machines' messages of the device.
--   calllog-sim run examples/show_device.lua
local m = require "libcallloglua"
if type(m) ~= "table" then
  io.stderr:write("the phonebook segment is not available: no call list\n")
  os.exit(1)
end

-- The module hands names on byte for byte, and the device stores most in
-- Latin-1: a name that is not UTF-8 is converted for the terminal.
package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local views = require "callviews"
local to_utf8 = views.to_utf8

local function who(c)
  return c.name ~= "" and to_utf8(c.name) or "-"
end

-- "1 call", "2 calls".
local function count(n, word)
  return n .. " " .. word .. (n == 1 and "" or "s")
end

local kinds = { [1] = "in", [2] = "missed", [3] = "rejected", [4] = "out", [5] = "in (running)",
  [6] = "out (running)" }

local calls, firstsave = m.GetAll(7, 1)
print(string.format("Call list: %s (firstsave %d, %d today, active %d)",
  count(#calls, "finished call"), firstsave, m.GetNumCallsToday(0), m.GetActive()))
for i, c in ipairs(calls) do
  print(string.format("%3d  %-14s %-8s %-14s %-18s %s%s", i, c.date, c.duration,
    kinds[c.call_type] or tostring(c.call_type), c.number,
    who(c), c.inBook == 1 and "  [phonebook]" or ""))
end

local running = m.GetAll(15)
if #running > 0 then
  print(string.format("Running calls: %d", #running))
  for _, c in ipairs(running) do
    print(string.format("     %-14s %-8s %-14s %-18s %s", c.date, c.duration, kinds[c.call_type],
      c.number, who(c)))
  end
end

local messages, result = m.GetTamCalls()
print(string.format("Answering machines: %s (service result %d)", count(#messages, "message"),
  result))
for _, msg in ipairs(messages) do
  print(string.format("  tam %d #%d  %s  %s  %-14s %s%s", msg.tam, msg.index, msg.date,
    msg.duration, msg.number, views.caller_name(msg), msg.new and "  NEW" or ""))
end
