-- calllog-sim's warning mode (run --warn, exec --warn, serve --warn), run
-- before the script through LUA_INIT: once a script has loaded
-- libcallloglua, callloglua is a table of wrappers that say on standard
-- error, with the script's file and line, where a call is a mistake the
-- module answers silently, as the device does; then they call the module's
-- function and hand back exactly what it gave. Plain Lua 5.1, so that the
-- device's interpreter runs it too.
local real_require = require
local stderr = io.stderr

-- Where the script made the call being checked, set by its wrapper.
local where = "?"

local function warn(fn, text)
  stderr:write(where, ": warning: ", fn, ": ", text, "\n")
end

local function integer(v)
  return type(v) == "number" and v or tonumber(v)
end

-- An argument as the module takes it, the integer the device's Lua makes
-- of it: cut towards zero, and 2147483647 when that does not fit in 32
-- bits (NaN and both infinities included); nil for what it refuses.
local function as_module(v)
  v = integer(v)
  if not v then return nil end
  v = v >= 0 and math.floor(v) or math.ceil(v)
  if v ~= v or v > 2147483647 or v < -2147483648 then return 2147483647 end
  return v
end

-- A number as a warning writes it, the same on every interpreter: tostring,
-- not %d, which the device's 32-bit Lua clamps; NaN without its sign.
local function text(v)
  v = integer(v)
  if v ~= v then return "nan" end
  return tostring(v)
end

-- The script's value, and the integer the module reads when that differs.
local function described(v)
  local m = as_module(v)
  if m == integer(v) then return text(v) end
  return text(v) .. " (read as " .. text(m) .. ")"
end

-- The bits of an argument that the module ignores, those above known, of
-- the 32 bits it reads; nil when there are none.
local function extra_bits(v, known)
  v = as_module(v)
  if not v then return nil end
  v = v % 2 ^ 32
  local extra, bit = 0, 1
  while v > 0 do
    if v % 2 == 1 and bit > known then extra = extra + bit end
    v, bit = math.floor(v / 2), bit * 2
  end
  return extra ~= 0 and extra or nil
end

local function has_bit(v, bit)
  return math.floor((v % 2 ^ 32) / bit) % 2 == 1
end

local function check_mask(fn, mask)
  local extra = extra_bits(mask, 8)
  if extra then
    warn(fn, string.format("type mask %s has bits the module ignores (%s); only 1, 2, 4 and 8 count",
      described(mask), text(extra)))
  end
  local m = as_module(mask)
  if not m then return end
  local incoming, missed, outgoing = has_bit(m, 1), has_bit(m, 2), has_bit(m, 4)
  if not (incoming or missed or outgoing) then
    warn(fn, string.format("type mask %s selects no call: bits 1, 2 and 4 choose the calls",
      described(mask)))
  elseif has_bit(m, 8) and not (incoming or outgoing) then
    warn(fn, string.format("type mask %s selects no call: with bit 8, only bits 1 and 4 select " ..
      "(running calls)", described(mask)))
  end
end

local function check_flags(fn, flags)
  if flags == nil then return end
  local extra = extra_bits(flags, 4)
  if extra then
    warn(fn, string.format("flags %s has bits the module ignores (%s); only 1, 2 and 4 count",
      described(flags), text(extra)))
  end
end

-- The answering machines are on ports 40 to 49: machines 0 to 9, and -1
-- for the service's default.
local function check_tam(fn, tam)
  local t = as_module(tam)
  if t and (t < -1 or t > 9) then
    warn(fn, string.format("machine %s is none of 0 to 9 (ports 40 to 49) or -1", described(tam)))
  end
end

local function check_count(fn, count)
  local c = as_module(count)
  if c and c < 1 then
    warn(fn, string.format("a count of %s gives an empty result", described(count)))
  end
end

local function check_skip(fn, skip)
  local s = as_module(skip)
  if s and s < 0 then
    warn(fn, string.format("a skip of %s counts as 0", described(skip)))
  end
end

local function sim_module()
  local ok, m = pcall(real_require, "calllog_sim")
  return ok and type(m) == "table" and m or nil
end

-- Whether the simulated device holds message index on machine tam.
local function message_exists(tam, index)
  local s = sim_module()
  if not s or type(s.messages) ~= "function" then return true end
  for _, m in ipairs(s.messages()) do
    if (tam == -1 or m.tam == tam) and m.index == index then return true end
  end
  return false
end

-- The machine and the message: said when left out, and when there is no
-- such message (the service answers 0 and changes nothing).
local function check_message(fn, n, tam, index)
  if n < 1 then
    warn(fn, "the machine is left out: the service gets -1")
  elseif n < 2 then
    warn(fn, "the message index is left out: the service gets -1")
  end
  check_tam(fn, tam)
  local t, i = as_module(tam) or -1, as_module(index) or -1
  if n >= 2 and not message_exists(t, i) then
    warn(fn, string.format("machine %s has no message %s: nothing changes", text(t), text(i)))
  end
end

-- How many integer arguments each function reads, the first of them always
-- and each later one when it is passed (nil included): a call that passes
-- something else raises, and gets no warning but its error.
local arguments = {
  GetAll = { 1, 2 }, GetAllSince = { 3, 4 }, GetFirstN = { 2, 3 }, GetRange = { 3, 4 },
  GetNumCalls = { 1, 2 }, GetNumCallsToday = { 1, 2 }, ClearListByType = { 1, 1 },
  SetActive = { 1, 1 }, Port2IntNumber = { 1, 1 }, ClearTam = { 0, 1 },
  DeleteTamCall = { 0, 2 }, SetFlagOnTamCall = { 0, 3 }, GetTamCalls = { 0, 1 },
  GetTamCallsRange = { 0, 3 },
}

local function raises(name, n, ...)
  local a = arguments[name]
  if not a or (name == "GetAllSince" and n < 3) then return false end
  for i = 1, a[2] do
    if (i <= a[1] or i <= n) and integer((select(i, ...))) == nil then return true end
  end
  return false
end

local checks = {
  GetAll = function(n, mask, flags)
    check_mask("GetAll", mask)
    if n >= 2 then check_flags("GetAll", flags) end
  end,
  GetAllSince = function(n, mask, since_id, firstsave, flags)
    if n < 3 then
      warn("GetAllSince", string.format("takes mask, since_id and firstsave; with %d " ..
        "argument%s it returns nothing at all", n, n == 1 and "" or "s"))
      return
    end
    check_mask("GetAllSince", mask)
    if n >= 4 then check_flags("GetAllSince", flags) end
    -- since_id is a call's id and firstsave the list's value: the list's
    -- value given as since_id, and another as firstsave, is "all" each time.
    local s = sim_module()
    local current = s and type(s.firstsave) == "function" and s.firstsave()
    if current and as_module(since_id) == current and as_module(firstsave) ~= current then
      warn("GetAllSince", string.format("since_id %s is the list's firstsave value and firstsave " ..
        "%s is not: are the two swapped? (the result is \"all\" every time)", described(since_id),
        described(firstsave)))
    end
  end,
  GetFirstN = function(n, count, mask, flags)
    check_count("GetFirstN", count)
    check_mask("GetFirstN", mask)
    if n >= 3 then check_flags("GetFirstN", flags) end
  end,
  GetRange = function(n, skip, count, mask, flags)
    check_skip("GetRange", skip)
    check_count("GetRange", count)
    check_mask("GetRange", mask)
    if n >= 4 then check_flags("GetRange", flags) end
  end,
  GetNumCalls = function(n, mask, flags)
    check_mask("GetNumCalls", mask)
    if n >= 2 then check_flags("GetNumCalls", flags) end
  end,
  GetNumCallsToday = function(n, _, flags)
    if n >= 2 then check_flags("GetNumCallsToday", flags) end
  end,
  GetTamCalls = function(n, tam)
    if n >= 1 then check_tam("GetTamCalls", tam) end
  end,
  GetTamCallsRange = function(n, tam, skip, count)
    if n >= 1 then check_tam("GetTamCallsRange", tam) end
    if n >= 2 then check_skip("GetTamCallsRange", skip) end
    if n >= 3 and as_module(count) == 0 then
      warn("GetTamCallsRange", "a count of 0 gives an empty result (-1: no limit)")
    end
  end,
  DeleteTamCall = function(n, tam, index)
    check_message("DeleteTamCall", n, tam, index)
  end,
  SetFlagOnTamCall = function(n, tam, index)
    check_message("SetFlagOnTamCall", n, tam, index)
  end,
  ClearListByType = function(_, bits)
    local b = as_module(bits)
    if b and not (has_bit(b, 1) or has_bit(b, 2) or has_bit(b, 4)) then
      warn("ClearListByType", string.format("bits %s clear nothing: only 1, 2 and 4 select " ..
        "calls to clear", described(bits)))
    end
  end,
  SetActive = function(_, value)
    local v = as_module(value)
    if v and v ~= 0 and v ~= 1 then
      warn("SetActive", string.format("%s is ignored: only 0 and 1 set the flag", described(value)))
    end
  end,
  Port2IntNumber = function(_, port)
    local p = as_module(port)
    if p and not ((p >= 0 and p <= 4) or (p >= 10 and p <= 29) or (p >= 40 and p <= 49)) then
      warn("Port2IntNumber", string.format("port %s has no internal number: it returns nothing " ..
        "(ports 0 to 4, 10 to 29 and 40 to 49 have one)", described(port)))
    end
  end,
  ClearTam = function(n, tam)
    if n < 1 then
      warn("ClearTam", "the machine is left out: the service gets -1")
    else
      check_tam("ClearTam", tam)
    end
  end,
}

-- --- reads of a field that a result does not have ---------------------------

local call_fields = { "name", "inBook", "number_type", "port", "number", "chargeunits",
  "port_name", "duration", "date", "call_type", "path", "msn", "msn_type", "msn_name", "id" }
local message_fields = { "tam", "index", "duration", "date", "name", "inBook", "number",
  "called_pty", "path", "new" }

-- A name as names are compared for a suggestion: lower case, without '-'
-- and '_'.
local function folded(name)
  return (name:lower():gsub("[-_]", ""))
end

-- Edits (insert, delete, change, swap of neighbours) from a to b.
local function distance(a, b)
  local d = {}
  for i = 0, #a do
    d[i] = { [0] = i }
  end
  for j = 0, #b do
    d[0][j] = j
  end
  for i = 1, #a do
    for j = 1, #b do
      local best = d[i - 1][j - 1] + (a:sub(i, i) ~= b:sub(j, j) and 1 or 0)
      best = math.min(best, d[i - 1][j] + 1, d[i][j - 1] + 1)
      if i > 1 and j > 1 and a:sub(i, i) == b:sub(j - 1, j - 1) and
          a:sub(i - 1, i - 1) == b:sub(j, j) then
        best = math.min(best, d[i - 2][j - 2] + 1)
      end
      d[i][j] = best
    end
  end
  return d[#a][#b]
end

-- The field that word is most likely a slip of, by the tool's own rule: at
-- most two edits, and fewer than half the word's letters; nil for none.
local function closest(word, fields)
  local w = folded(word)
  if #w >= 40 then return nil end
  local best, best_d = nil, 99
  for _, f in ipairs(fields) do
    local dist = distance(w, folded(f))
    if dist < best_d then best, best_d = f, dist end
  end
  return best and best_d <= 2 and best_d * 2 < #w and best or nil
end

local said = {}

-- Said once for each line and field.
local function warn_read(what, key, because)
  local info = debug.getinfo(3, "Sl")
  local file = info and (info.source:match("^@(.*)") or info.short_src)
  local site = file and info.currentline > 0 and (file .. ":" .. info.currentline) or "?"
  if said[site .. "\0" .. key] then return end
  said[site .. "\0" .. key] = true
  stderr:write(site, ": warning: ", what, " has no field ", key, ": ", because, "\n")
end

local function reader(what, fields, with_book)
  return { __index = function(_, key)
    if type(key) ~= "string" then return nil end
    if key == "inBook" and what == "a call" and not with_book then
      warn_read(what, key, "it is there only with flags bit 1 (GetAll(mask, 1))")
      return nil
    end
    local meant = closest(key, fields)
    if meant and meant ~= key then
      warn_read(what, key, "did you mean " .. meant .. "?")
    end
    return nil
  end }
end

local call_reader = reader("a call", call_fields, false)
local call_reader_in_book = reader("a call", call_fields, true)
local message_reader = reader("a message", message_fields, true)

-- The records of a result get the reader as their metatable; a record
-- with a metatable of the script's own keeps it.
local function mark_calls(list)
  if type(list) ~= "table" or type(list[1]) ~= "table" then return end
  local mt = rawget(list[1], "inBook") ~= nil and call_reader_in_book or call_reader
  for _, record in ipairs(list) do
    if getmetatable(record) == nil then setmetatable(record, mt) end
  end
end

local function mark_messages(list)
  if type(list) ~= "table" then return end
  for _, record in ipairs(list) do
    if type(record) == "table" and getmetatable(record) == nil then
      setmetatable(record, message_reader)
    end
  end
end

local afters = {
  GetAll = mark_calls, GetAllSince = mark_calls, GetFirstN = mark_calls, GetRange = mark_calls,
  GetTamCalls = mark_messages, GetTamCallsRange = mark_messages,
}

-- calllog_sim.checked runs the module's function within the wrapper's own
-- call, so that its errors read as without the warning mode; a Lua
-- wrapper, where calllog_sim is missing, would put its own line and name
-- into them.
-- It is loaded only with libcallloglua, and leaves no global behind.
local function load_checked()
  local had = rawget(_G, "calllog_sim")
  local ok, sim = pcall(real_require, "calllog_sim")
  rawset(_G, "calllog_sim", had)
  return ok and type(sim) == "table" and sim.checked
end

local function pack(...)
  return { n = select("#", ...), ... }
end

local function wrap(module)
  local checked = load_checked()
  local wrapped = {}
  for name, f in pairs(module) do
    local check, after = checks[name], afters[name]
    local function guarded(n, ...)
      if not raises(name, n, ...) then check(n, ...) end
    end
    if type(f) == "function" and check and checked then
      wrapped[name] = checked(f, function(site, ...)
        where = site
        guarded(...)
      end, after)
    elseif type(f) == "function" and check then
      wrapped[name] = function(...)
        local info = debug.getinfo(2, "Sl")
        local file = info and (info.source:match("^@(.*)") or info.short_src)
        where = file and info.currentline > 0 and (file .. ":" .. info.currentline) or "?"
        guarded(select("#", ...), ...)
        if not after then return f(...) end
        local results = pack(f(...))
        after(unpack(results, 1, results.n))
        return unpack(results, 1, results.n)
      end
    else
      wrapped[name] = f
    end
  end
  return wrapped
end

local wrapped
require = function(name, ...)
  local result = real_require(name, ...)
  if name == "libcallloglua" and type(rawget(_G, "callloglua")) == "table" then
    wrapped = wrapped or wrap(rawget(_G, "callloglua"))
    rawset(_G, "callloglua", wrapped)
    return wrapped
  end
  return result
end

-- LUA_INIT as the user had it, after this.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "calllog_user_init.lua")
