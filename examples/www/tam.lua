-- The answering machines' messages as a page of the device's web interface
-- (a CGI script), with the callers' names and NEW marks: tam.lua for all
-- machines, tam.lua?tam=N for one.
--
--   calllog-sim serve examples/www    then open tam.lua
package.path = (arg[0]:match("^(.*)/") or ".") .. "/../?.lua;" .. package.path
local views = require "callviews"

local function reply(status, body)
  io.write("Status: ", status, "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
    views.document("Answering machines", body))
end

-- The machine from the query string: -1 (all) when there is none, nil when
-- it is not a plain number.
local function tam_asked(query)
  local tam = -1
  for key, value in query:gmatch("([^&=]*)=?([^&]*)") do
    if key == "tam" then
      if not value:match("^%d%d?%d?$") then return nil end
      tam = tonumber(value)
    end
  end
  return tam
end

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  error("the phonebook segment is not available: no messages")
end

local tam = tam_asked(os.getenv("QUERY_STRING") or "")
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
