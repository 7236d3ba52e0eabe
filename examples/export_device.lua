-- Writes this device's call list, answering-machine messages and the
-- phonebook answers the module gives as a description that
-- "calllog-sim load" takes, so that a device can be reproduced off the device.
--   lua5.1 export_device.lua > my.device                    (on the device)
--   calllog-sim run examples/export_device.lua > copy.device
-- It needs nothing but the module and Lua 5.1. It reads the device only
-- through the module's queries, so it writes what scripts see, and says on
-- stderr (and in the file) what it cannot carry over.
local cl = require "libcallloglua"
if type(cl) ~= "table" then cl = callloglua end
if type(cl) ~= "table" then
  io.stderr:write("export_device: the phonebook segment is not available: no call list\n")
  os.exit(1)
end

local RING = 400
local TWO32 = 4294967296

local out, warnings, warned = {}, {}, {}
local function put(...) out[#out + 1] = table.concat({ ... }) end
local function warn(fmt, ...)
  local w = string.format(fmt, ...)
  if not warned[w] then warnings[#warnings + 1] = w end
  warned[w] = true
end

-- Integers of any size as digits (%d is 32 bits wide on the device).
local function int(n) return string.format("%.0f", n) end

-- Length of the valid UTF-8 sequence at byte i of s, 0 where there is none.
local function utf8_at(s, i)
  local c = s:byte(i)
  local n, lo, hi
  if c >= 0xc2 and c <= 0xdf then n = 2
  elseif c >= 0xe0 and c <= 0xef then n = 3
  elseif c >= 0xf0 and c <= 0xf4 then n = 4
  else return 0 end
  lo, hi = 0x80, 0xbf
  if c == 0xe0 then lo = 0xa0 elseif c == 0xed then hi = 0x9f
  elseif c == 0xf0 then lo = 0x90 elseif c == 0xf4 then hi = 0x8f end
  local b = s:byte(i + 1)
  if not b or b < lo or b > hi then return 0 end
  for k = i + 2, i + n - 1 do
    b = s:byte(k)
    if not b or b < 0x80 or b > 0xbf then return 0 end
  end
  return n
end

-- A text as a value (or, with key, a phonebook number) that load gives back
-- byte for byte: \xNN for controls, bytes outside UTF-8, blanks at either end
-- and, in a key, what would make the line a comment or a section or split it.
local function text(s, key)
  local parts, i, len = {}, 1, #s
  while i <= len do
    local c = s:byte(i)
    local seq = c >= 0x80 and utf8_at(s, i) or 0
    if seq > 0 then
      parts[#parts + 1] = s:sub(i, i + seq - 1)
      i = i + seq
    else
      local ch = string.char(c)
      if ch == "\\" then
        ch = "\\\\"
      elseif c < 0x20 or c >= 0x7f or ((ch == " " or ch == "\t") and (i == 1 or i == len)) or
          (key and (ch == "=" or (i == 1 and (ch == "#" or ch == "[")))) or
          -- what load would take for quotes around a value or a comment
          -- after it, and warn of
          (not key and i == 1 and (ch == '"' or ch == "'") and len >= 2 and s:byte(len) == c) or
          (not key and ch == "#" and i > 1 and (s:sub(i - 1, i - 1) == " " or
            s:sub(i - 1, i - 1) == "\t")) then
        ch = string.format("\\x%02X", c)
      end
      parts[#parts + 1] = ch
      i = i + 1
    end
  end
  return table.concat(parts)
end

-- A length as the module shows it: a started minute counts in full, and
-- 60 seconds are 2 minutes; at most 8 characters.
local function shown_length(s)
  -- Rounded in the device's unsigned 32 bits: the last 16 counts wrap.
  if s ~= 0 then s = ((math.floor(s / 60) + 1) * 60) % TWO32 end
  local h = math.floor(s / 3600)
  return string.format("%d:%02d", h, math.floor((s - h * 3600) / 60)):sub(1, 8)
end

-- The seconds that show as a length text: the least and the most.
local function length_range(shown)
  if shown == "0:00" then return 0, 0 end
  local h, m = shown:match("^(%d+):(%d*)$")
  if not h or #m > 2 then return nil end
  -- A cut text keeps the first digits of the minutes, or none.
  local mlo = #m == 2 and tonumber(m) or #m == 1 and tonumber(m) * 10 or 0
  local mhi = #m == 2 and mlo or #m == 1 and mlo + 9 or 59
  local lo = math.max(1, (tonumber(h) * 60 + mlo - 1) * 60)
  local hi = math.min(TWO32 - 1, (tonumber(h) * 60 + mhi) * 60 - 1)
  if lo > hi then return nil end
  return lo, hi
end

-- The least number of seconds that shows as this length.
local function length(shown, what)
  local lo = length_range(shown)
  if not lo or shown_length(lo) ~= shown then
    warn("%s: length %q is not one the module shows; written as 0", what, shown)
    return 0
  end
  return lo
end

local function call_date_text(t) return os.date("%d.%m.%y %H:%M", t) end

-- Starts of the local minutes that show as a call's date text, in 32 bits.
-- The year has two digits: 1901 to 2038 hold each one at most twice.
local function minute_starts(shown)
  local d, mo, y, h, mi = shown:match("^(%d%d)%.(%d%d)%.(%d%d) (%d%d):(%d%d)$")
  if not d then return {} end
  local starts, seen = {}, {}
  for _, century in ipairs({ 2000, 1900 }) do
    local t = os.time({ year = century + tonumber(y), month = tonumber(mo), day = tonumber(d),
      hour = tonumber(h), min = tonumber(mi), sec = 0 })
    -- Where clocks go back, the same minute comes again an hour later.
    for _, shift in ipairs({ 0, -3600, 3600 }) do
      local c = t and t + shift
      if c and not seen[c] and c >= -2147483648 and c <= 2147483647 and
          call_date_text(c) == shown then
        seen[c] = true
        starts[#starts + 1] = c
      end
    end
  end
  return starts
end

-- Local time where it names this one second, else seconds since 1970 (in
-- the hour that repeats when clocks go back, say).
local function exact_date(t)
  local shown = os.date("%Y-%m-%d %H:%M:%S", t)
  for _, shift in ipairs({ -7200, -3600, -1800, 1800, 3600, 7200 }) do
    if os.date("%Y-%m-%d %H:%M:%S", t + shift) == shown then return int(t) end
  end
  local fields = os.date("*t", t)
  fields.isdst = nil
  if os.time(fields) == t then return shown end
  return int(t)
end

local function days_in_month(year, month)
  local days = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 }
  local leap = (year % 4 == 0 and year % 100 ~= 0) or year % 400 == 0
  return month == 2 and leap and 29 or days[month]
end

-- A message's date text back to its five bytes: "%02d.%02d.%02d %02d:%02d"
-- cut at 14 characters, where a byte above 99 takes three digits.
local function message_bytes(shown)
  local v, i = {}, 1
  local seps = { ".", ".", " ", ":" }
  for k = 1, 5 do
    local digits = shown:match("^%d*", i)
    i = i + #digits
    if #digits == 0 then v[k] = 0
    elseif #digits == 1 then v[k] = tonumber(digits) * 10 -- the rest was cut
    else v[k] = tonumber(digits) end
    if k < 5 and i <= #shown then
      if shown:sub(i, i) ~= seps[k] then return nil end
      i = i + 1
    end
  end
  if i <= #shown then return nil end
  for k = 1, 5 do if v[k] > 255 then return nil end end
  local back = string.format("%02d.%02d.%02d %02d:%02d", v[1], v[2], v[3] >= 100 and 0 or v[3],
    v[4], v[5]):sub(1, 14)
  if back ~= shown then return nil end
  return v
end

-- Queries ------------------------------------------------------------------

-- The finished calls (types 1 to 4) and the running ones (5 and 6), each in
-- the order of the walk, newest first, read within one second so that the
-- running calls' lengths belong to a known time.
local finished, running, firstsave, now
for _ = 1, 5 do
  now = os.time()
  finished, firstsave = cl.GetAll(7, 1)
  running = cl.GetAll(15, 1)
  if os.time() == now then break end
end
local same_firstsave = select(2, cl.GetAll(15)) == firstsave
if not same_firstsave then warn("firstsave changed during the export") end

-- Where the filter's flags leave an entry out: port 5 (flag 4), an
-- answering-machine port with a recording (flag 2). The lists are in walk
-- order, so each filtered list is a subsequence of the whole one.
local function same_call(a, b)
  for k, v in pairs(a) do if k ~= "inBook" and b[k] ~= v then return false end end
  return true
end
local function left_out(all, mask, flags)
  local kept, j, out_of = cl.GetAll(mask, flags), 1, {}
  for i, c in ipairs(all) do
    if kept[j] and same_call(c, kept[j]) then j = j + 1 else out_of[i] = true end
  end
  return out_of
end
local not_port5, not_tam = left_out(finished, 7, 4), left_out(finished, 7, 2)

-- The running calls among the others: GetAllSince with a running call's id
-- ends the walk at that call, so it returns the finished calls before it.
-- That holds where ids fall from the newest call to the oldest, as the
-- service keeps them; the finished calls' ids check it the other way round.
local walk, before = {}, {}
for j, r in ipairs(running) do
  local newer, _, kind = cl.GetAllSince(7, r.id, firstsave)
  before[j] = kind == "delta" and #newer or 0
  if j > 1 and before[j] < before[j - 1] then before[j] = before[j - 1] end
end
do
  local i, j = 1, 1
  while i <= #finished or j <= #running do
    if j <= #running and before[j] < i then
      walk[#walk + 1] = { call = running[j], family = 2, index = j }
      j = j + 1
    else
      walk[#walk + 1] = { call = finished[i], family = 1, index = i, running_before = j - 1 }
      i = i + 1
    end
  end
end
if #running > 0 then
  for _, e in ipairs(walk) do
    if e.family == 1 and #cl.GetAllSince(15, e.call.id, firstsave) ~= e.running_before then
      warn("ids do not fall from the newest call to the oldest: the running calls' places " ..
        "among the others are guessed, and GetAllSince may answer otherwise")
      break
    end
  end
end

local newest, oldest = cl.GetNewestIndex(), cl.GetOldestIndex()
local function in_ring(p) return p >= 0 and p < RING end

-- Off the device, a test may have set faults or scripted replies on the
-- simulated exchange (calllog_sim): they change what the module is
-- answered, not what the device holds, so the list is read with them set
-- aside, and the file's head says which were set. The device has no such
-- module.
local sim_ok, sim = pcall(require, "calllog_sim")
local aside = {}
local messages, tam_result
if sim_ok and type(sim) == "table" and sim.with_exchange_aside then
  local s = sim.exchange_settings()
  if s.fail_open then aside[#aside + 1] = "to fail at its opening" end
  if s.fail_send then aside[#aside + 1] = "to fail at its request" end
  local function replies(n) return int(n) .. (n == 1 and " reply" or " replies") end
  if s.fail_recv_after >= 0 then aside[#aside + 1] = "to fail after " .. replies(s.fail_recv_after) end
  if s.scripted > 0 then aside[#aside + 1] = "to answer with " .. replies(s.scripted) .. " of a script" end
  messages, tam_result = sim.with_exchange_aside(cl.GetTamCalls)
else
  messages, tam_result = cl.GetTamCalls()
end

-- The phonebook ---------------------------------------------------------------

-- Numbers that messages without a call of their own look up, and what came
-- back. A call's name in the book gets an entry of its own under a number
-- that no message looks up.
local book = { [0] = {}, [1] = {} } -- number -> name, in the order found
local order = { [0] = {}, [1] = {} }
local looked_up = {}
local function add_book(b, number, name)
  if book[b][number] == nil then
    order[b][#order[b] + 1] = number
    book[b][number] = name
  elseif book[b][number] ~= name then
    warn("the phonebook gives %q two names; the first is kept", number)
  end
end

-- The entry a message's name comes from: the newest call on an
-- answering-machine port with the same recording and number.
local ports = {}
for w, e in ipairs(walk) do
  local c = e.call
  local port = c.port
  if c.call_type == 2 or c.call_type == 3 then
    -- Shown as -1: any port the filters treat alike shows the same.
    if not_port5[e.index] then port = 5
    elseif not_tam[e.index] then port = 40
    else port = 0 end
  end
  ports[w] = port
end
local function call_of(m)
  for w, e in ipairs(walk) do
    local c = e.call
    if ports[w] >= 40 and ports[w] <= 49 and c.path ~= "" and c.path == m.path and
        c.number == m.number then
      return c
    end
  end
end

for _, m in ipairs(messages) do
  if not call_of(m) then
    local b, number = 0, m.number
    if number:sub(1, 2) == "**" then b, number = 1, number:sub(3) end
    looked_up[number] = true
    if m.name ~= nil then
      if m.inBook == 1 then
        add_book(0, number, m.name)
      elseif m.name == "" then
        add_book(0, number, "")
      elseif b == 1 then
        add_book(1, number, m.name)
      else
        -- The simulated phonebook looks in the segment's book alone.
        warn("message %d of tam %d: the name %q came from a call no query shows, or from " ..
          "outside the segment's phonebook; left out", m.index, m.tam, m.name)
      end
    elseif m.inBook == 0 then
      warn("the phonebook plug-in is missing on this device: message names from it are lost")
    end
  end
end

local named = {}
for _, number in ipairs(order[0]) do named[book[0][number]] = true end
local spare = 0
for _, e in ipairs(walk) do
  local c = e.call
  if c.inBook == 1 and not named[c.name] then
    local number = c.number
    while number == "" or looked_up[number] or book[0][number] ~= nil do
      spare = spare + 1
      number = "name-" .. spare
    end
    add_book(0, number, c.name)
    named[c.name] = true
  end
end
for _, e in ipairs(walk) do
  local c = e.call
  if c.inBook == 0 and c.name ~= "" and named[c.name] then
    warn("call %s: %q is not in the phonebook, but a message found it there", int(c.id), c.name)
  end
end

-- The description -------------------------------------------------------------

-- The zone the device shows local time in, by name where the system names
-- it: TZ, else /etc/TZ (where embedded systems keep it), else /etc/timezone.
local function zone_name()
  local tz = os.getenv("TZ")
  if tz and tz ~= "" then return (tz:gsub("^:", "")) end
  for _, file in ipairs({ "/etc/TZ", "/etc/timezone" }) do
    local f = io.open(file)
    local name = f and f:read("*l")
    if f then f:close() end
    if name and name:match("%S") then return (name:match("^%s*(%S+)")) end
  end
end

put("# This device as its scripts see it, written by export_device.lua at ",
  os.date("%Y-%m-%d %H:%M:%S %z"), ";")
put("# load it with: calllog-sim load FILE (in the device's time zone).")
local zone = zone_name()
if zone then put("# time zone: ", zone) end
if #aside > 0 then
  put("# The simulated exchange was set ", table.concat(aside, ", "),
    "; the messages below are the stored ones, read with that set aside.")
end
put("#")
put("# What comes back is what scripts see, not every byte the device keeps:")
put("# - lengths are shown in started minutes: each is written as the least number")
put("#   of seconds that shows the same, whole minutes (a length of 0:01 as 1 s);")
put("# - call dates are shown to the minute and written as that minute in local")
put("#   time; a running call's start is written to the second, so that its length")
put("#   so far shows the same at the time of the export;")
put("# - entries whose call type no mask selects (0, 7 and above) are invisible to")
put("#   scripts and left out, and so is every entry after the first empty position")
put("#   from the newest one; the calls stand at the positions below the newest,")
put("#   as a walk meets them;")
put("# - a missed or rejected call's port (shown as -1) is 5, 40 or 0, as the")
put("#   filters of the queries treat it; msn_type above 3 is written as 0, and")
put("#   \"new\" as 0 or 1;")
put("# - the phonebook holds only the answers the module gave: the names of calls")
put("#   found in it, and the names of messages that no call names;")
put("# - today's counts are those of GetNumCallsToday(0).")
put("")

local function today()
  local n = {}
  for _, flags in ipairs({ 0, 2, 4, 6 }) do n[flags] = cl.GetNumCallsToday(0, flags) end
  local function wrap(v)
    v = v % TWO32
    return v >= 2147483648 and v - TWO32 or v
  end
  return int(n[6]), int(wrap(n[4] - n[6])), int(wrap(n[2] - n[6]))
end

put("[device]")
if in_ring(newest) then put("newest = ", int(newest)) else
  warn("the newest position, %s, lies outside the ring 0..399", int(newest)) end
if in_ring(oldest) then put("oldest = ", int(oldest)) else
  warn("the oldest position, %s, lies outside the ring 0..399", int(oldest)) end
put("firstsave = ", int(firstsave))
put("active = ", int(cl.GetActive()))
put("today = ", table.concat({ today() }, " "))

if #walk > 0 and in_ring(newest) and in_ring(oldest) and #walk < (newest - oldest) % RING + 1 then
  put("")
  put("# The walk from the newest position met ", int(#walk), " entries scripts can see,")
  put("# before an empty position or between entries no mask selects.")
end

for w = #walk, 1, -1 do
  local e = walk[w]
  local c = e.call
  local what = "call " .. int(c.id)
  put("")
  put("[call]")
  put("id = ", int(c.id))
  put("call_type = ", int(c.call_type))
  put("port = ", int(ports[w]))
  if c.number ~= "" then put("number = ", text(c.number)) end
  if c.name ~= "" then put("name = ", text(c.name)) end
  local starts = minute_starts(c.date)
  if #starts == 0 then
    warn("%s: date %q is not one the module shows; left out", what, c.date)
  elseif c.call_type >= 5 then
    -- A start in the minute shown whose length so far shows the same.
    local lo, hi = length_range(c.duration)
    local found
    for _, m in ipairs(starts) do
      for t = m, m + 59 do
        local ran = (now - t) % TWO32
        if not found and lo and ran >= lo and ran <= hi then found = t end
      end
    end
    if not found then
      found = starts[1]
      warn("%s: no start in %s has run for %s; the length will differ", what, c.date,
        c.duration)
    end
    put("date = ", exact_date(found))
  else
    put("date = ", os.date("%Y-%m-%d %H:%M", starts[1]))
  end
  local seconds = c.call_type < 5 and length(c.duration, what) or 0
  if seconds ~= 0 then put("duration = ", int(seconds)) end
  if c.chargeunits ~= 0 then put("chargeunits = ", int(c.chargeunits)) end
  if c.number_type ~= "" then put("number_type = ", text(c.number_type)) end
  if c.port_name ~= "" then put("port_name = ", text(c.port_name)) end
  if c.msn_type ~= 0 then put("msn_type = ", int(c.msn_type)) end
  if c.msn ~= "" then put("msn = ", text(c.msn)) end
  if c.msn_name ~= "" then put("msn_name = ", text(c.msn_name)) end
  if c.path ~= "" then put("path = ", text(c.path)) end
end

if tam_result ~= 0 then
  warn("the answering machines' list ended with result %s; a loaded device gives 0",
    int(tam_result))
end
for _, m in ipairs(messages) do
  local what = "message " .. int(m.index) .. " of tam " .. int(m.tam)
  put("")
  put("[message]")
  put("tam = ", int(m.tam))
  put("index = ", int(m.index))
  put("new = ", m.new and "1" or "0")
  put("duration = ", int(length(m.duration, what)))
  if m.number ~= "" then put("number = ", text(m.number)) end
  if m.called_pty ~= "" then put("called_pty = ", text(m.called_pty)) end
  if m.path ~= "" then put("path = ", text(m.path)) end
  local v = message_bytes(m.date)
  if not v then
    warn("%s: date %q is not one the module shows; left out", what, m.date)
  elseif v[2] >= 1 and v[2] <= 12 and v[3] < 100 and v[1] >= 1 and
      v[1] <= days_in_month(2000 + v[3], v[2]) and v[4] < 24 and v[5] < 60 then
    put(string.format("date = 20%02d-%02d-%02d %02d:%02d", v[3], v[2], v[1], v[4], v[5]))
  else
    put("day = ", v[1])
    put("month = ", v[2])
    put("year = ", v[3])
    put("hour = ", v[4])
    put("minute = ", v[5])
  end
end

for b = 0, 1 do
  local header = false
  for _, number in ipairs(order[b]) do
    local name = book[b][number]
    if number == "" or number:find("[\t\r\n]") or name:find("[\t\r\n]") then
      warn("the phonebook entry %q = %q cannot be written", number, name)
    else
      if not header then
        put("")
        put(b == 0 and "[phonebook]" or "[phonebook 1]")
        header = true
      end
      put(text(number, true), " = ", text(name))
    end
  end
end

if #warnings > 0 then
  put("")
  for _, w in ipairs(warnings) do
    put("# warning: ", w)
    io.stderr:write("export_device: ", w, "\n")
  end
end
io.stdout:write(table.concat(out, "\n"), "\n")
