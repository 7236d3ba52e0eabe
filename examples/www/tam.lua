-- The answering machines' messages as a page of the device's web interface
-- (a CGI script), with the callers' names and NEW marks: tam.lua for all
-- machines, tam.lua?tam=N for one.
--
--   calllog-sim serve examples/www    then open tam.lua
package.path = (arg[0]:match("^(.*)/") or ".") .. "/../?.lua;" .. package.path
local views = require "callviews"

local function reply(status, body)
  views.reply(status, "Answering machines", body)
end

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  error("the phonebook segment is not available: no messages")
end

-- -1 (all) when the query names no machine, nil when it is not a plain number.
local tam = views.query_number(os.getenv("QUERY_STRING") or "", "tam", -1, 3)
if not tam then
  reply("400 Bad Request", { "<h1>Answering machines</h1><p>tam must be a number</p>",
    '<p><a href="tam.lua">All machines</a></p>' })
  return
end

local messages, result = cl.GetTamCalls(tam)
local machines, new = views.by_machine(messages)
local body = { string.format("<h1>Answering machine%s</h1><p>%d message%s, %d new</p>",
  tam == -1 and "s" or " " .. tam, #messages, #messages == 1 and "" or "s", new) }
if result ~= 0 then
  body[#body + 1] = string.format("<p>The answering-machine service answered %d.</p>", result)
end
for _, machine in ipairs(machines) do
  body[#body + 1] = string.format('<h2><a href="tam.lua?tam=%d">Machine %d</a></h2>',
    machine.tam, machine.tam)
  body[#body + 1] = views.message_table(machine.messages)
end
if tam ~= -1 then body[#body + 1] = '<p><a href="tam.lua">All machines</a></p>' end
reply("200 OK", body)
