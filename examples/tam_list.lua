-- The answering machines' messages with the callers' names: the module takes
-- a name from the call that left the message, even an empty one, and asks
-- the phonebook only when no call left it.
--
--   calllog-sim run examples/tam_list.lua [TAM]   (all machines without TAM)
local tam = tonumber(arg[1] or -1)

package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local views = require "callviews"

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  io.stderr:write("the phonebook segment is not available: no messages\n")
  os.exit(1)
end

local messages, result = cl.GetTamCalls(tam)
if result ~= 0 then
  print(string.format("the answering-machine service answered %d", result))
end
-- views.caller converts a Latin-1 name for the terminal: the module hands
-- names on byte for byte.
local machines, new = views.by_machine(messages)
print(string.format("Answering machine%s: %d message%s, %d new",
  tam == -1 and "s" or " " .. tam, #messages, #messages == 1 and "" or "s", new))
for _, machine in ipairs(machines) do
  print(string.format("  machine %d", machine.tam))
  for _, m in ipairs(machine.messages) do
    print(string.format("    %s #%-3d %s %6s  %s%s", m.new and "NEW" or "   ", m.index, m.date,
      m.duration, views.caller(m), m.called_pty ~= "" and "  to " .. m.called_pty or ""))
  end
end
