-- The answering machines' messages with the callers' names: the module takes
-- a name from the call that left the message, else from the phonebook.
--
--   calllog-sim run examples/tam_list.lua [TAM]   (all machines without TAM)
local tam = tonumber(arg[1] or -1)

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  io.stderr:write("the phonebook segment is not available: no messages\n")
  os.exit(1)
end

-- The module hands names on byte for byte, and the device stores most in
-- Latin-1: a name that is not UTF-8 is converted for the terminal.
local function to_utf8(s)
  local rest = s:gsub("[\194-\223][\128-\191]", "")
    :gsub("[\224-\239][\128-\191][\128-\191]", "")
    :gsub("[\240-\244][\128-\191][\128-\191][\128-\191]", "")
  if not rest:find("[\128-\255]") then return s end
  return (s:gsub("[\128-\255]", function(c)
    local b = c:byte()
    return string.char(0xC0 + math.floor(b / 64), 0x80 + b % 64)
  end))
end

local function caller(m)
  if m.name == nil then return m.number .. " (unknown caller)" end
  if m.name == "" then return m.number .. " (no name)" end
  return to_utf8(m.name) .. (m.inBook == 1 and " [phonebook]" or "")
end

local messages, result = cl.GetTamCalls(tam)
if result ~= 0 then
  print(string.format("the answering-machine service answered %d", result))
end
local new = 0
for _, m in ipairs(messages) do
  if m.new then new = new + 1 end
end
print(string.format("Answering machine%s: %d message%s, %d new",
  tam == -1 and "s" or " " .. tam, #messages, #messages == 1 and "" or "s", new))
-- Grouped by machine, each in the order the service sent its messages.
local machines, by_tam = {}, {}
for _, m in ipairs(messages) do
  if not by_tam[m.tam] then
    by_tam[m.tam] = {}
    machines[#machines + 1] = m.tam
  end
  table.insert(by_tam[m.tam], m)
end
table.sort(machines)
for _, t in ipairs(machines) do
  print(string.format("  machine %d", t))
  for _, m in ipairs(by_tam[t]) do
    print(string.format("    %s #%-3d %s %6s  %s%s", m.new and "NEW" or "   ", m.index, m.date,
      m.duration, caller(m), m.called_pty ~= "" and "  to " .. m.called_pty or ""))
  end
end
