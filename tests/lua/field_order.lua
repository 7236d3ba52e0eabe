-- The order in which pairs walks an entry or a message table: the order of
-- a table grown field by field in the documented order, as scripts that
-- print or serialize tables with pairs have always seen it. Run with and
-- without the phonebook plug-in, so that every shape of table comes up.
-- LuaJIT lays tables out its own way: there only the values are compared.
local t = require "testlib"
local sim = require "calllog_sim"
require "libcallloglua"
local cl = callloglua

local with_plugin = os.getenv("CALLLOGLUA_TEST_PHONEBOOK") ~= "none"
local lua51_layout = not rawget(_G, "jit")

local entry_keys = {"name", "inBook", "number_type", "port", "number", "chargeunits",
  "port_name", "duration", "date", "call_type", "path", "msn", "msn_type", "msn_name", "id"}
local message_keys = {"tam", "index", "duration", "date", "name", "inBook", "number",
  "called_pty", "path", "new"}

-- tbl's fields stored one by one into an empty table, in the documented
-- order; a key in nils is stored as nil, as the module stores a message's
-- name when there is no phonebook.
local function grown(tbl, order, nils)
  local r = {}
  for _, k in ipairs(order) do
    if tbl[k] ~= nil or (nils and nils[k]) then r[k] = tbl[k] end
  end
  return r
end

local function keys(tbl)
  local r = {}
  for k in pairs(tbl) do r[#r + 1] = k end
  return table.concat(r, " ")
end

-- The same pairs order as the grown table, and still the same after a
-- script adds fields of its own to both (the layouts are the same, not
-- only the order of what is there).
local function same_layout(tbl, order, what, nils)
  local ref = grown(tbl, order, nils)
  t.eq(tbl, ref, what .. ": values")
  if not lua51_layout then return end
  t.eq(keys(tbl), keys(ref), what .. ": pairs order")
  for i = 1, 9 do
    tbl["extra" .. i], ref["extra" .. i] = i, i
  end
  t.eq(keys(tbl), keys(ref), what .. ": pairs order with fields added")
end

local function fresh()
  sim.reset()
  sim.write_phonebook(nil, {{0, "0301", "Anna"}, {0, "0777", "Bert"}})
end

t.test("entry tables, with and without inBook", function()
  fresh()
  sim.put(0, {id = 7, call_type = 1, port = 45, number = "0301", chargeunits = 3, duration = 125,
              msn_type = 2, msn = "555", date = 1364691600, name = "Anna",
              number_type = "national", port_name = "Line 2", msn_name = "Office",
              path = "/data/tam/rec.7"})
  sim.put(399, {id = 6, call_type = 2})
  sim.set_indices(0, 399)
  for _, flags in ipairs({0, 1, 6, 7}) do
    for i, e in ipairs(cl.GetAll(7, flags)) do
      same_layout(e, entry_keys, "GetAll flags " .. flags .. " entry " .. i)
    end
  end
  same_layout(cl.GetRange(1, 1, 7, 1)[1], entry_keys, "GetRange")
  same_layout(cl.GetAllSince(7, 6, 0)[1], entry_keys, "GetAllSince")
end)

t.test("message tables, named from the call list, the phonebook, or not at all", function()
  fresh()
  sim.put(0, {id = 1, call_type = 1, port = 45, name = "Carl", number = "0999",
              path = "/data/tam/rec.1"})
  sim.set_indices(0, 0)
  sim.add_message({index = 1, tam = 1, duration = 61, new = 1, number = "0999", day = 5,
                   month = 3, year = 13, hour = 14, minute = 7, called_pty = "555",
                   path = "/data/tam/rec.1"})
  sim.add_message({index = 2, tam = 1, number = "0777", path = "/data/tam/rec.2"})
  sim.add_message({index = 3, tam = 2, number = "0123", path = "/data/tam/rec.3"})
  sim.set_exchange_results(0, 0)
  local msgs = cl.GetTamCalls()
  t.eq(#msgs, 3)
  same_layout(msgs[1], message_keys, "named from the call list")
  if with_plugin then
    t.eq({msgs[2].name, msgs[3].name}, {"Bert", nil})
    same_layout(msgs[2], message_keys, "named from the phonebook")
    same_layout(msgs[3], message_keys, "a number the phonebook lacks")
  else
    t.eq({msgs[2].name, msgs[3].inBook}, {nil, 0})
    same_layout(msgs[2], message_keys, "no phonebook", {name = true})
    same_layout(msgs[3], message_keys, "no phonebook", {name = true})
  end
  same_layout(cl.GetTamCallsRange(-1, 1, 1)[1], message_keys, "GetTamCallsRange",
    not with_plugin and {name = true} or nil)
end)

t.done()
