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

-- Bits of a number the module looks at, as a 32-bit value.
local function extra_bits(v, known)
  v = integer(v)
  if not v or v ~= v or v >= 2 ^ 32 or v < -2 ^ 31 then return nil end
  v = math.floor(v) % 2 ^ 32
  local extra, bit = 0, 1
  while v > 0 do
    if v % 2 == 1 and bit > known then extra = extra + bit end
    v, bit = math.floor(v / 2), bit * 2
  end
  return extra ~= 0 and extra or nil
end

-- An argument as the module takes it: cut towards zero, and 2147483647
-- when that does not fit in 32 bits (NaN and both infinities included);
-- nil for what it refuses.
local function as_module(v)
  v = integer(v)
  if not v then return nil end
  v = v >= 0 and math.floor(v) or math.ceil(v)
  if v ~= v or v > 2147483647 or v < -2147483648 then return 2147483647 end
  return v
end

local function has_bit(v, bit)
  return math.floor((v % 2 ^ 32) / bit) % 2 == 1
end

local function check_mask(fn, mask)
  local extra = extra_bits(mask, 8)
  if extra then
    warn(fn, string.format("type mask %s has bits the module ignores (%d); only 1, 2, 4 and 8 count",
      tostring(mask), extra))
  end
  local m = as_module(mask)
  if not m then return end
  local incoming, missed, outgoing = has_bit(m, 1), has_bit(m, 2), has_bit(m, 4)
  if not (incoming or missed or outgoing) then
    warn(fn, string.format("type mask %s selects no call: bits 1, 2 and 4 choose the calls",
      tostring(mask)))
  elseif has_bit(m, 8) and not (incoming or outgoing) then
    warn(fn, string.format("type mask %s selects no call: with bit 8, only bits 1 and 4 select " ..
      "(running calls)", tostring(mask)))
  end
end

local function check_flags(fn, flags)
  if flags == nil then return end
  local extra = extra_bits(flags, 4)
  if extra then
    warn(fn, string.format("flags %s has bits the module ignores (%d); only 1, 2 and 4 count",
      tostring(flags), extra))
  end
end

-- The answering machines are on ports 40 to 49: machines 0 to 9, and -1
-- for the service's default.
local function check_tam(fn, tam)
  tam = integer(tam)
  if tam and (tam < -1 or tam > 9 or tam ~= math.floor(tam)) then
    warn(fn, string.format("machine %s is none of 0 to 9 (ports 40 to 49) or -1", tostring(tam)))
  end
end

local function check_count(fn, count)
  count = integer(count)
  if count and count < 1 then
    warn(fn, string.format("a count of %s gives an empty result", tostring(count)))
  end
end

local function check_skip(fn, skip)
  skip = integer(skip)
  if skip and skip < 0 then
    warn(fn, string.format("a skip of %s counts as 0", tostring(skip)))
  end
end

-- Whether the simulated device holds message index on machine tam.
local function message_exists(tam, index)
  local ok, sim = pcall(real_require, "calllog_sim")
  if not ok or type(sim.messages) ~= "function" then return true end
  for _, m in ipairs(sim.messages()) do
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
  local t, i = integer(tam) or -1, integer(index) or -1
  if n >= 2 and not message_exists(t, i) then
    warn(fn, string.format("machine %d has no message %d: nothing changes", t, i))
  end
end

local checks = {
  GetAll = function(n, mask, flags)
    check_mask("GetAll", mask)
    if n >= 2 then check_flags("GetAll", flags) end
  end,
  GetAllSince = function(n, mask, _, _, flags)
    if n < 3 then
      warn("GetAllSince", string.format("takes mask, since_id and firstsave; with %d " ..
        "argument%s it returns nothing at all", n, n == 1 and "" or "s"))
      return
    end
    check_mask("GetAllSince", mask)
    if n >= 4 then check_flags("GetAllSince", flags) end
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
  GetTamCalls = function(n, tam)
    if n >= 1 then check_tam("GetTamCalls", tam) end
  end,
  GetTamCallsRange = function(n, tam, skip, count)
    if n >= 1 then check_tam("GetTamCallsRange", tam) end
    if n >= 2 then check_skip("GetTamCallsRange", skip) end
    if n >= 3 and integer(count) and integer(count) == 0 then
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
        "calls to clear", tostring(bits)))
    end
  end,
  SetActive = function(_, value)
    local v = as_module(value)
    if v and v ~= 0 and v ~= 1 then
      warn("SetActive", string.format("%s is ignored: only 0 and 1 set the flag", tostring(value)))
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

local function wrap(module)
  local checked = load_checked()
  local wrapped = {}
  for name, f in pairs(module) do
    local check = checks[name]
    if type(f) == "function" and check and checked then
      wrapped[name] = checked(f, function(site, ...)
        where = site
        check(...)
      end)
    elseif type(f) == "function" and check then
      wrapped[name] = function(...)
        local info = debug.getinfo(2, "Sl")
        local file = info and (info.source:match("^@(.*)") or info.short_src)
        where = file and info.currentline > 0 and (file .. ":" .. info.currentline) or "?"
        check(select("#", ...), ...)
        return f(...)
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
