-- Writes full-ring.device: a full call list of 400 calls whose ring has
-- wrapped (the newest call at position 137, the oldest at 138), with names in
-- many scripts, every call type 0..6, the ports set apart (5 and 40 to 49,
-- with recordings), answering-machine messages and a phonebook.
--
--   lua5.1 examples/make-full-ring.lua [OUT]   (OUT: full-ring.device beside it)
--
-- require "make-full-ring" hands out the generator instead, so a test can
-- compare what a script sees with what was written.
local M = {}

M.NEWEST = 137
M.FIRST_ID = 7001
M.FIRSTSAVE = 20261222
M.SIZE = 400

-- The newest call's time, as the local time the file gives it.
local NEWEST_TIME = { year = 2026, month = 12, day = 22, hour = 14, min = 5 }

-- Latin-1 names are written with Lua's byte escapes: they are not UTF-8.
local people = {
  { "Anna Becker", "0301234567" },
  { "Praxis Dr. Müller", "0401112223" },
  { "Åsa Öberg", "0046812345678" },
  { "François Lefèvre", "0033142685300" },
  { "Łukasz Wójcik", "0048221234567" },
  { "Zoë Ångström-Ñúñez", "0034915550123" },
  { "Γιώργος Παπαδόπουλος", "00302101234567" },
  { "Ελένη Νικολάου", "00302310555666" },
  { "Иван Петров", "074951234567" },
  { "Олена Коваленко", "00380441234567" },
  { "山田太郎", "0081312345678" },
  { "王小明", "00861012345678" },
  { "김민준", "0082221234567" },
  { "محمد علي", "0020225551234" },
  { "דוד כהן", "0097235551234" },
  { "Nguyễn Văn An", "0084241234567" },
  { "J\246rg Wei\223", "0711223344" },
  { "Caf\233 M\252ller & T\246chter", "0899876543" },
  { "Smith & Sons <Office>", "00441632960001" },
  { "O'Brien \"Pat\"", "0035315550199" },
  { "Anna Becker ", "0301234568" }, -- a trailing blank: another name
  { "Langer Name " .. string.rep("x", 83), "0221000111" }, -- 95 bytes and a NUL fill the field
  { "", nil },
  { "", nil },
}

local call_types = { 1, 1, 4, 2, 1, 4, 1, 3, 4, 1, 2, 4, 1, 0, 4, 1, 5, 1, 4, 6 }
local ports = { 0, 1, 2, 3, 5, 10, 11, 20, 29, 4, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49 }
local number_types = { "national", "international", "local", "mobile", "" }
local msns = { { "5551000", "Home" }, { "5551001", "Office" }, { "5551002", "Internet" },
  { "0301234500", "Fax" } }

local function port_name(port)
  if port <= 3 then return "FON " .. (port + 1) end
  if port == 4 then return "ISDN" end
  if port == 5 then return "Internet" end
  if port >= 40 and port <= 49 then return "Answering machine " .. (port - 39) end
  return "Handset " .. (port - 9)
end

-- Seconds of a clock without time zone: os.date's "!" formats read it back
-- as given, so the file does not depend on where it is written.
local function clock(d)
  local y = d.month <= 2 and d.year - 1 or d.year
  local era = math.floor(y / 400)
  local yoe = y - era * 400
  local mp = (d.month + 9) % 12
  local doy = math.floor((153 * mp + 2) / 5) + d.day - 1
  local doe = yoe * 365 + math.floor(yoe / 4) - math.floor(yoe / 100) + doy
  return (era * 146097 + doe - 719468) * 86400 + d.hour * 3600 + d.min * 60
end

-- Minutes between a call and the one before it; nights are left out.
local function step_back(t, i)
  t = t - (17 + (i * 37) % 240) * 60
  local hour = tonumber(os.date("!%H", t))
  if hour < 6 then t = t - (hour + 1) * 3600 end
  return t
end

local function duration(i, call_type)
  if call_type == 2 or call_type == 3 or call_type >= 5 then return 0 end
  local special = { [3] = 59, [5] = 60, [8] = 3600, [13] = 100000, [21] = 0 }
  return special[i] or (i * 97) % 3700
end

-- Calls oldest first, each with the date text a script sees ("dd.mm.yy hh:mm").
function M.calls()
  local calls = {}
  local t = clock(NEWEST_TIME)
  local recordings = {}
  for i = M.SIZE, 1, -1 do
    local k = M.SIZE - i -- 0 for the newest
    local call_type = call_types[k % #call_types + 1]
    local port = ports[(k * 7 + math.floor(k / #call_types)) % #ports + 1]
    -- Answering machines take incoming calls only.
    if port >= 40 and call_type ~= 1 then port = ports[k % 10 + 1] end
    local who = people[(k * 5) % #people + 1]
    local msn = msns[k % #msns + 1]
    local c = {
      id = M.FIRST_ID + i - 1,
      call_type = call_type,
      port = port,
      number = who[2] or string.format("0170%07d", k * 7919 % 10000000),
      name = who[1],
      date = os.date("!%Y-%m-%d %H:%M", t),
      shown_date = os.date("!%d.%m.%y %H:%M", t),
      duration = duration(k, call_type),
      chargeunits = k == 11 and 40000 or k == 12 and 65535 or (k * 13) % 50,
      number_type = number_types[k % #number_types + 1],
      port_name = port_name(port),
      msn_type = k % 5,
      msn = msn[1],
      msn_name = msn[2],
      path = "",
    }
    if port >= 40 and port <= 49 and k % 3 ~= 0 then
      local tam = port - 40
      recordings[tam] = (recordings[tam] or 0) + 1
      c.path = string.format("/data/tam/rec/rec.%d.%03d", tam, recordings[tam])
    end
    calls[i] = c
    t = step_back(t, k)
  end
  return calls
end

-- Messages of the newest recorded calls, and two from callers not in the list.
function M.messages(calls)
  local messages, index = {}, {}
  local function add(m)
    index[m.tam] = (index[m.tam] or -1) + 1
    m.index = index[m.tam]
    messages[#messages + 1] = m
  end
  for i = #calls, 1, -1 do
    local c = calls[i]
    if c.path ~= "" and #messages < 10 then
      add({ tam = c.port - 40, new = #messages % 3 == 0 and 1 or 0, duration = c.duration,
        number = c.number, called_pty = c.msn, path = c.path, date = c.date })
    end
  end
  add({ tam = 0, new = 1, duration = 21, number = "0301999888", called_pty = "5551000",
    path = "/data/tam/rec/rec.0.900", date = "2026-12-22 09:12" })
  add({ tam = 1, new = 1, duration = 3, number = "0157000111", called_pty = "5551001",
    path = "/data/tam/rec/rec.1.900", date = "2026-12-22 09:30" })
  return messages
end

function M.phonebook()
  local book = { { 0, "0301999888", "Ilse Krämer" } }
  for i = 1, 12 do book[#book + 1] = { 0, people[i][2], people[i][1] } end
  book[#book + 1] = { 1, people[13][2], people[13][1] }
  book[#book + 1] = { 1, people[19][2], people[19][1] }
  return book
end

-- A value as the description format takes it: bytes outside UTF-8 and
-- blanks at either end as \xNN, the backslash doubled.
local function utf8_len(s, i)
  local c = s:byte(i)
  local n = c >= 0xF0 and c <= 0xF4 and 4 or c >= 0xE0 and 3 or c >= 0xC2 and c <= 0xDF and 2 or 0
  if n == 0 or i + n - 1 > #s then return 0 end
  for k = i + 1, i + n - 1 do
    local b = s:byte(k)
    if b < 0x80 or b > 0xBF then return 0 end
  end
  return n
end

function M.escape(s)
  local out, i = {}, 1
  while i <= #s do
    local c = s:byte(i)
    local n = c >= 0x80 and utf8_len(s, i) or 0
    if n > 0 then
      out[#out + 1] = s:sub(i, i + n - 1)
      i = i + n
    else
      local edge = (c == 32 or c == 9) and (i == 1 or i == #s)
      if c == 92 then
        out[#out + 1] = "\\\\"
      elseif c < 32 or c >= 127 or edge then
        out[#out + 1] = string.format("\\x%02X", c)
      else
        out[#out + 1] = string.char(c)
      end
      i = i + 1
    end
  end
  return table.concat(out)
end

local call_keys = { "id", "call_type", "port", "number", "name", "date", "duration",
  "chargeunits", "number_type", "port_name", "msn_type", "msn", "msn_name", "path" }
local message_keys = { "tam", "index", "new", "duration", "number", "called_pty", "path", "date" }

local function block(out, header, keys, record)
  out[#out + 1] = header
  for _, k in ipairs(keys) do
    local v = record[k]
    if v ~= "" then out[#out + 1] = k .. " = " .. M.escape(tostring(v)) end
  end
end

function M.render()
  local calls = M.calls()
  local out = {
    "# A full call list: 400 calls in a wrapped ring, the newest at position 137,",
    "# the oldest at 138. Written by make-full-ring.lua; run",
    "#   lua5.1 examples/make-full-ring.lua",
    "# to write it again. Format: see small.device or docs/calllog-sim.md. Names",
    "# that are not UTF-8 (Latin-1) and blanks at the ends are written as \\xNN.",
    "",
    "[device]",
    "newest = " .. M.NEWEST,
    "firstsave = " .. M.FIRSTSAVE,
    "active = 1",
    "today = 7 2 1",
  }
  for _, c in ipairs(calls) do
    out[#out + 1] = ""
    block(out, "[call]", call_keys, c)
  end
  for _, m in ipairs(M.messages(calls)) do
    out[#out + 1] = ""
    block(out, "[message]", message_keys, m)
  end
  local current
  for _, e in ipairs(M.phonebook()) do
    if e[1] ~= current then
      current = e[1]
      out[#out + 1] = ""
      out[#out + 1] = "[phonebook " .. current .. "]"
    end
    out[#out + 1] = M.escape(e[2]) .. " = " .. M.escape(e[3])
  end
  return table.concat(out, "\n") .. "\n"
end

if ... == "make-full-ring" then return M end

local out = ... or ((arg and arg[0] or ""):match("^(.*/)") or "./") .. "full-ring.device"
local f = assert(io.open(out, "wb"))
f:write(M.render())
f:close()
print("wrote " .. out)
