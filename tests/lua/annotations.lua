-- The language-server annotations (types/callloglua.lua) against what the
-- module registers and the tables it returns.
local t = require "testlib"
local sim = require "calllog_sim"
require "libcallloglua"
local cl = callloglua

local path = assert(os.getenv("CALLLOGLUA_ANNOTATIONS"), "CALLLOGLUA_ANNOTATIONS is not set")

-- Declared functions and, per @class, its fields as {type = ..., optional = bool}.
local function read_annotations()
  local functions, classes, current = {}, {}, nil
  for line in io.lines(path) do
    local fn = line:match("^function callloglua%.([%w_]+)%(")
    local class = line:match("^%-%-%-@class%s+callloglua%.([%w_]+)")
    local field, optional, ftype = line:match("^%-%-%-@field%s+([%w_]+)(%??)%s+(%S+)")
    if fn then
      functions[fn] = true
    elseif class then
      current = {}
      classes[class] = current
    elseif field and current then
      current[field] = {type = ftype, optional = optional == "?"}
    elseif not line:match("^%-%-%-@field") then
      current = nil
    end
  end
  return functions, classes
end

-- Sorted keys as one string, so a mismatch shows which names differ.
local function keys(tbl)
  local out = {}
  for k in pairs(tbl) do out[#out + 1] = tostring(k) end
  table.sort(out)
  return table.concat(out, " ")
end

-- Whether a value fits a declared type: string, integer, boolean or a union
-- of integer literals such as 0|1.
local function fits(v, ftype)
  if ftype == "string" or ftype == "boolean" then return type(v) == ftype end
  if type(v) ~= "number" or v ~= math.floor(v) then return false end
  if ftype == "integer" then return v >= -2^31 and v < 2^31 end
  for lit in ftype:gmatch("[^|]+") do
    if tonumber(lit) == v then return true end
  end
  return false
end

-- Every table carries the required fields, each value fits its type, and
-- together the tables show exactly the declared fields.
local function check_class(class, fields, tables)
  t.is(fields, "no @class callloglua." .. class)
  t.is(#tables > 0, "no " .. class .. " tables to compare")
  local seen = {}
  for i, tbl in ipairs(tables) do
    for name, f in pairs(fields) do
      t.is(f.optional or tbl[name] ~= nil, class .. " " .. i .. " lacks " .. name)
    end
    for k, v in pairs(tbl) do
      seen[k] = true
      local f = fields[k]
      t.is(f, class .. " " .. i .. " has undeclared field " .. tostring(k))
      t.is(fits(v, f.type), class .. " " .. i .. "." .. k .. " = " .. tostring(v) .. " is not " .. f.type)
    end
  end
  t.eq(keys(seen), keys(fields), class .. " fields")
end

local functions, classes = read_annotations()

t.test("the file is Lua and declares the registered functions", function()
  t.is(loadfile(path))
  t.eq(keys(functions), keys(cl), "declared functions")
end)

-- A small device: a plain call, and a call that left a message whose caller
-- is in the phonebook; a second message without a name anywhere.
local function seed()
  sim.reset()
  sim.write_phonebook(nil, {{0, "0301", "Anna"}})
  sim.put(1, {id = 7, call_type = 1, port = 45, name = "Anna", number = "0301",
              path = "/data/tam/rec.1", msn = "555", msn_name = "Home", port_name = "TAM",
              number_type = "national", duration = 75, date = 1364990820, chargeunits = 2})
  sim.put(0, {id = 6, call_type = 4, port = 1, number = "0777", msn_type = 2})
  sim.set_indices(1, 0)
  sim.add_message({index = 1, tam = 0, duration = 30, new = 1, number = "0301",
                   day = 3, month = 4, year = 13, hour = 12, minute = 7, called_pty = "555",
                   path = "/data/tam/rec.1"})
  sim.add_message({index = 2, tam = 0, number = "0999", path = "/data/tam/rec.2"})
  sim.set_exchange_results(0, 0)
end

t.test("entry fields match GetAll(7, 1)", function()
  seed()
  local entries = cl.GetAll(7, 1)
  t.eq(#entries, 2, "entries")
  check_class("Entry", classes.Entry, entries)
end)

t.test("message fields match GetTamCalls()", function()
  seed()
  local messages, result = cl.GetTamCalls()
  t.eq(result, 0, "exchange result")
  t.eq(#messages, 2, "messages")
  t.eq(messages[1].name, "Anna", "name from the call list")
  check_class("Message", classes.Message, messages)
end)

-- A parameter typed as literals (0|1) makes a language server flag a call
-- with an integer variable, which the module takes: integer arguments stay
-- integer, whatever values take effect.
t.test("integer parameters are typed integer", function()
  local literal = {}
  for line in io.lines(path) do
    local name, ptype = line:match("^%-%-%-@param%s+([%w_]+%??)%s+(%S+)")
    if name and ptype:match("^%-?%d") then literal[#literal + 1] = name .. " " .. ptype end
  end
  t.eq(table.concat(literal, ", "), "", "parameters typed as literals")
end)

t.done()
