-- Prints what every query of the module answers on this device, one line
-- each, so that two devices can be compared as text:
--   calllog-sim run device_queries.lua [apart]
-- Only reading queries. A running call's length depends on the clock: with
-- "apart", it shows as "?" and the running calls' lengths follow at the end,
-- on lines starting with "running".
require "libcallloglua"
local cl = callloglua
local apart = arg[1] == "apart"
local lengths = {}

local function show(v)
  local kind = type(v)
  if kind == "string" then return (string.format("%q", v):gsub("\\\n", "\\n")) end
  if kind == "number" then return string.format("%.0f", v) end
  if kind ~= "table" then return tostring(v) end
  if apart and type(v.call_type) == "number" and v.call_type >= 5 and v.duration then
    lengths[#lengths + 1] = "running " .. show(v.id) .. " " .. v.duration
    local copy = {}
    for k, x in pairs(v) do copy[k] = x end
    copy.duration = "?"
    v = copy
  end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if type(a) ~= type(b) then return type(a) < type(b) end
    return a < b
  end)
  local parts = {}
  for i, k in ipairs(keys) do parts[i] = show(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end

local function answer(label, ...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = show((select(i, ...))) end
  print(label .. " -> " .. table.concat(parts, " "))
end

local function label(name, ...)
  local args = { ... }
  for i = 1, select("#", ...) do args[i] = show(args[i]) end
  return name .. "(" .. table.concat(args, ",") .. ")"
end

local function call(name, ...)
  answer(label(name, ...), cl[name](...))
end

-- Every call a script can see, written out once; the call-list queries then
-- print ids alone, and a whole table only where it differs from that one.
local seen_calls = {}
for _, mask in ipairs({ 7, 15 }) do
  local list = cl.GetAll(mask, 1)
  for _, c in ipairs(list) do
    seen_calls[c.id] = seen_calls[c.id] or {}
    table.insert(seen_calls[c.id], c)
  end
  answer(label("GetAll", mask, 1) .. " in full", list)
end

local function as_seen(c)
  for _, full in ipairs(seen_calls[c.id] or {}) do
    local same = true
    local moving = apart and c.call_type >= 5
    for k, v in pairs(c) do same = same and (full[k] == v or moving and k == "duration") end
    for k in pairs(full) do same = same and (k == "inBook" or c[k] ~= nil) end
    if same then return true end
  end
  return false
end

local function calls(name, ...)
  local results = { cl[name](...) }
  local ids = {}
  for i, c in ipairs(results[1] or {}) do
    ids[i] = string.format("%.0f", c.id) .. (as_seen(c) and "" or "!" .. show(c))
  end
  local rest = {}
  for i = 2, #results do rest[#rest + 1] = show(results[i]) end
  print(label(name, ...) .. " -> [" .. table.concat(ids, " ") .. "] " .. table.concat(rest, " "))
end

call("GetNewestIndex")
call("GetOldestIndex")
call("GetActive")
for flags = 0, 7 do call("GetNumCallsToday", 0, flags) end
for mask = 0, 15 do
  for flags = 0, 7 do
    calls("GetAll", mask, flags)
    call("GetNumCalls", mask, flags)
  end
end
for _, mask in ipairs({ 2, 5, 7, 15 }) do
  for _, flags in ipairs({ 0, 1, 6 }) do
    for _, n in ipairs({ -1, 0, 1, 3, 400, 401 }) do calls("GetFirstN", n, mask, flags) end
  end
end
for _, mask in ipairs({ 7, 15 }) do
  for _, flags in ipairs({ 0, 6 }) do
    for _, skip in ipairs({ -3, 0, 2, 399, 400 }) do
      for _, count in ipairs({ 0, 1, 5, 400 }) do calls("GetRange", skip, count, mask, flags) end
    end
  end
end

-- GetAllSince around the ids the device holds (some of them on a long list),
-- and with a stale firstsave.
local _, firstsave = cl.GetAll(0)
local ids = {}
for _, mask in ipairs({ 7, 15 }) do
  local list = cl.GetAll(mask)
  local step = math.max(1, math.floor(#list / 20))
  for i = 1, #list, step do ids[#ids + 1] = list[i].id end
end
local function int32(n)
  n = n % 4294967296
  return n >= 2147483648 and n - 4294967296 or n
end
local since = { -1, 0, 2147483647, -2147483648 }
for _, id in ipairs(ids) do
  for d = -1, 1 do since[#since + 1] = int32(id + d) end
end
for _, mask in ipairs({ 7, 15 }) do
  for _, flags in ipairs({ 0, 6 }) do
    for _, s in ipairs(since) do calls("GetAllSince", mask, s, firstsave, flags) end
    calls("GetAllSince", mask, 0, int32(firstsave + 1), flags)
  end
end
call("GetAllSince", 7, 0)

local messages = cl.GetTamCalls()
local tams, seen = { -1, 0, 1, 2, 99 }, {}
for _, m in ipairs(messages) do
  if not seen[m.tam] then
    seen[m.tam] = true
    tams[#tams + 1] = m.tam
  end
end
call("GetTamCalls")
for _, tam in ipairs(tams) do
  call("GetTamCalls", tam)
  for _, skip in ipairs({ -5, 0, 1, 3 }) do
    for _, count in ipairs({ -1, 0, 1, 2 }) do call("GetTamCallsRange", tam, skip, count) end
  end
end
for _, line in ipairs(lengths) do print(line) end
