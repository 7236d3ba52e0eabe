-- Seeds the simulated device with a few calls and messages for the demo.
local sim = require "calllog_sim"

local now = os.time()
sim.reset()
sim.set_firstsave(4711)
sim.set_active(1)
sim.set_today(3, 1, 2)

local calls = {
  { call_type = 1, number = "0301234567", name = "Anna Becker", duration = 75, port = 0 },
  { call_type = 2, number = "0897654321", name = "", duration = 0, port = 1 },
  { call_type = 4, number = "0401112223", name = "Praxis Dr. M\195\188ller", duration = 610,
    port = 2 },
  { call_type = 1, number = "0301234567", name = "Anna Becker", duration = 5, port = 40,
    path = "/data/tam/rec/rec.0.000" },
  { call_type = 3, number = "0221998877", name = "", duration = 0, port = 3 },
  { call_type = 5, number = "0695554443", name = "Carl", port = 0, date_offset = -95 },
}
for i, c in ipairs(calls) do
  c.id = 100 + i
  c.date = now - 3600 * (#calls - i) + (c.date_offset or 0)
  if c.date_offset then c.date = now + c.date_offset end
  c.msn = "5551000"
  c.msn_name = "Home"
  c.port_name = "FON " .. (c.port + 1)
  c.number_type = "national"
  sim.push_call(c)
end

local d = os.date("*t", now)
sim.add_message({ index = 0, tam = 0, duration = 12, is_new = 1, number = "0301234567",
  called_pty = "5551000", path = "/data/tam/rec/rec.0.000", day = d.day, month = d.month,
  year = d.year % 100, hour = d.hour, minute = d.min })
sim.add_message({ index = 1, tam = 0, duration = 48, is_new = 0, number = "0891230000",
  called_pty = "5551000", path = "/data/tam/rec/rec.0.001", day = d.day, month = d.month,
  year = d.year % 100, hour = 8, minute = 15 })
sim.set_exchange_results(0, 0)
print("seeded " .. #calls .. " calls and 2 messages")
