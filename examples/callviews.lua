-- callviews: what scripts and pages of the device need beside the module
-- to show the call list and the answering machines' messages: names as
-- UTF-8, HTML escaping, a call's time as a number and whether it is today,
-- query strings, paging, the call-list table, the page frame, and the
-- messages grouped by machine. Plain Lua 5.1 without dependencies: one file
-- that copies to the device as it stands. docs/callviews.md describes it.
--
-- Installed, require "callviews" finds it; the example scripts find it
-- beside themselves:
--   package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local M = {}

M.VERSION = "1"

M.KINDS = { [1] = "Incoming", [2] = "Missed", [3] = "Rejected", [4] = "Outgoing",
  [5] = "Incoming (running)", [6] = "Outgoing (running)" }

local ENTITIES = { ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;",
  ["'"] = "&#39;" }

-- Names reach the script byte for byte; a name that is not UTF-8 was stored
-- in Latin-1, whose bytes are the first 256 code points.
-- The second byte's range for each lead byte of well-formed UTF-8 (RFC 3629):
-- no overlong forms, no surrogates, nothing beyond U+10FFFF.
local function lead(c)
  if c >= 0xC2 and c <= 0xDF then return 2, 0x80, 0xBF end
  if c == 0xE0 then return 3, 0xA0, 0xBF end
  if c == 0xED then return 3, 0x80, 0x9F end
  if c >= 0xE1 and c <= 0xEF then return 3, 0x80, 0xBF end
  if c == 0xF0 then return 4, 0x90, 0xBF end
  if c >= 0xF1 and c <= 0xF3 then return 4, 0x80, 0xBF end
  if c == 0xF4 then return 4, 0x80, 0x8F end
end

function M.is_utf8(s)
  local i, n = 1, #s
  while i <= n do
    local c = s:byte(i)
    if c < 0x80 then
      i = i + 1
    else
      local len, lo, hi = lead(c)
      local b = len and s:byte(i + 1)
      if not b or b < lo or b > hi then return false end
      for k = i + 2, i + len - 1 do
        b = s:byte(k)
        if not b or b < 0x80 or b > 0xBF then return false end
      end
      i = i + len
    end
  end
  return true
end

function M.to_utf8(s)
  if not s:find("[\128-\255]") or M.is_utf8(s) then return s end
  return (s:gsub("[\128-\255]", function(c)
    local b = c:byte()
    return string.char(0xC0 + math.floor(b / 64), 0x80 + b % 64)
  end))
end

-- The time a call's date text stands for ("dd.mm.yy hh:mm", local time), or
-- nil for a text that is no such date. The module writes the year with two
-- digits, from the device's 32-bit clock, which runs from December 1901 to
-- January 2038: so 00 to 38 are taken as 2000 to 2038, and 39 to 99 as 1939
-- to 1999 (a date before 1939 reads as the one a century later).
function M.call_time(text)
  local d, mo, y, h, mi = text:match("^(%d%d)%.(%d%d)%.(%d%d) (%d%d):(%d%d)$")
  if not d then return nil end
  y = tonumber(y)
  return os.time({ year = (y <= 38 and 2000 or 1900) + y, month = tonumber(mo),
    day = tonumber(d), hour = tonumber(h), min = tonumber(mi), sec = 0 })
end

-- Whether a call's date text is on the same day as now (a time; the
-- current one when left out), both in local time. False for a text that is
-- no date.
function M.is_today(text, now)
  local t = M.call_time(text)
  if not t then return false end
  local a, b = os.date("*t", t), os.date("*t", now or os.time())
  return a.year == b.year and a.month == b.month and a.day == b.day
end

-- Paging a list of total items size at a time: the number of pages (at
-- least 1), and the skip and count that GetRange takes for page n (from 1).
function M.page_count(total, size)
  return math.max(1, math.ceil(total / size))
end

function M.page_range(n, size)
  return (n - 1) * size, size
end

-- Any value as HTML text.
function M.html(s)
  return (M.to_utf8(tostring(s)):gsub("[&<>\"']", ENTITIES))
end

-- One call as a table row; the row's class is its call type, so missed and
-- rejected calls stand out.
local function call_row(c)
  local who = c.name ~= "" and M.html(c.name) or "<i>unknown</i>"
  local marks = {}
  if c.inBook == 1 then marks[#marks + 1] = "in phonebook" end
  if c.path ~= "" then marks[#marks + 1] = "message" end
  return string.format(
    '<tr class="type%d"><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>' ..
    '<td>%s</td><td>%s</td><td>%s</td></tr>',
    c.call_type, M.html(c.date), M.html(M.KINDS[c.call_type] or c.call_type), who,
    M.html(c.number), M.html(c.port_name), M.html(c.msn_name ~= "" and c.msn_name or c.msn),
    M.html(c.duration), table.concat(marks, ", "))
end

-- Calls as returned by the queries, as one table.
function M.call_table(calls)
  local out = { '<table class="calls"><tr><th>Date</th><th>Type</th><th>Name</th>' ..
    "<th>Number</th><th>Line</th><th>Own number</th><th>Duration</th><th>Notes</th></tr>" }
  for _, c in ipairs(calls) do out[#out + 1] = call_row(c) end
  out[#out + 1] = "</table>"
  return table.concat(out, "\n")
end

-- The line of links at the top of every page, the index's included.
M.SITE_LINKS = '<nav class="site"><a href="index.html">Device pages</a> ' ..
  '<a href="calllist.lua">Call list</a> <a href="tam.lua">Answering machines</a></nav>'

-- A whole HTML document around body (a list of HTML pieces), with the line
-- of links to the other pages unless standalone is true (a page written to
-- a file of its own, with no pages beside it).
function M.document(title, body, standalone)
  return table.concat({
    "<!DOCTYPE html>",
    '<html lang="en"><head><meta charset="utf-8"><title>' .. M.html(title) .. "</title>",
    -- One line a row; only names wrap, anywhere, as they may be long.
    "<style>body{font-family:sans-serif;font-size:13px}table{border-collapse:collapse}" ..
      "td,th{padding:2px 6px;border-bottom:1px solid #ccc;text-align:left;white-space:nowrap}" ..
      ".calls td:nth-child(3),.messages td:nth-child(5){white-space:normal;" ..
      "overflow-wrap:anywhere;min-width:10em;max-width:16em}" ..
      ".type2,.type3{color:#b00}.new{font-weight:bold}" ..
      "nav{margin-bottom:8px}nav a{margin-right:6px}" ..
      ".messages{table-layout:fixed;width:50em}.messages td{overflow:hidden}</style>" ..
      "</head><body>",
    standalone and "" or M.SITE_LINKS,
    table.concat(body, "\n"),
    "</body></html>",
  }, "\n") .. "\n"
end

-- A CGI script's whole answer: status, headers and the document, with the
-- line of links to the device's pages unless standalone is true (a page
-- in a folder of its own, without those pages beside it).
function M.reply(status, title, body, standalone)
  io.write("Status: ", status, "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
    M.document(title, body, standalone))
end

-- The number that key has in a CGI query string: absent when the key is not
-- there, nil when its value is not a plain number of at most digits digits.
function M.query_number(query, key, absent, digits)
  local pattern = "^%d" .. ("%d?"):rep(digits - 1) .. "$"
  local n = absent
  for k, value in query:gmatch("([^&=]*)=?([^&]*)") do
    if k == key then
      if not value:match(pattern) then return nil end
      n = tonumber(value)
    end
  end
  return n
end

-- Who left a message, as text. The module takes the name of the call that
-- left the message, "" when that call had none, and asks the phonebook only
-- when no call left it; no name at all when nobody knows the caller.
function M.caller(m)
  if m.name == nil or m.name == "" then return m.number .. " " .. M.caller_name(m) end
  return M.caller_name(m) .. (m.inBook == 1 and " [phonebook]" or "")
end

-- The caller's name alone, in the same words: "(no name)" for a call that
-- left the message without a name, "(unknown caller)" when nobody knows it.
function M.caller_name(m)
  if m.name == nil then return "(unknown caller)" end
  if m.name == "" then return "(no name)" end
  return M.to_utf8(m.name)
end

-- The messages by machine, the machines in order and each machine's messages
-- in the order the service sent them: { { tam = T, messages = {...} }, ... },
-- and how many messages are new.
function M.by_machine(messages)
  local machines, of, new = {}, {}, 0
  for _, m in ipairs(messages) do
    if m.new then new = new + 1 end
    if not of[m.tam] then
      of[m.tam] = { tam = m.tam, messages = {} }
      machines[#machines + 1] = of[m.tam]
    end
    table.insert(of[m.tam].messages, m)
  end
  table.sort(machines, function(a, b) return a.tam < b.tam end)
  return machines, new
end

-- One machine's messages as a table; new ones carry a NEW mark. Every
-- machine's table has the same columns, of the same widths, with or without
-- new messages.
local MESSAGE_COLUMNS = '<colgroup><col style="width:3.5em"><col style="width:3em">' ..
  '<col style="width:9em"><col style="width:5em"><col style="width:20em">' ..
  '<col style="width:9.5em"></colgroup>'

function M.message_table(messages)
  local out = { '<table class="messages">' .. MESSAGE_COLUMNS .. "<tr><th>New</th><th>#</th>" ..
    "<th>Date</th><th>Duration</th><th>Caller</th><th>To</th></tr>" }
  for _, m in ipairs(messages) do
    out[#out + 1] = string.format(
      '<tr%s><td>%s</td><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>',
      m.new and ' class="new"' or "", m.new and "NEW" or "", m.index, M.html(m.date),
      M.html(m.duration), M.html(M.caller(m)), M.html(m.called_pty))
  end
  out[#out + 1] = "</table>"
  return table.concat(out, "\n")
end

return M
