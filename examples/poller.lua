-- Keeps a local copy of the call list, polling with GetAllSince: the calls
-- since the newest one held ("delta"), or the whole list again when the
-- device rebuilt it and its firstsave value changed ("all"). Each run polls
-- once; the copy lives in a file between runs.
--
--   calllog-sim run examples/poller.lua COPY-FILE
local MASK = 7 -- completed calls: incoming, missed and rejected, outgoing
local KEEP = 400

local copy_file = arg[1]
if not copy_file then
  io.stderr:write("usage: poller.lua COPY-FILE\n")
  os.exit(2)
end

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  io.stderr:write("the phonebook segment is not available: no call list\n")
  os.exit(1)
end

-- The copy: { round = n, firstsave = f, calls = { newest first } }.
local function load_copy()
  local chunk = loadfile(copy_file)
  local copy = chunk and chunk()
  return copy or { round = 0, firstsave = 0, calls = {} }
end

local function save_copy(copy)
  local f = assert(io.open(copy_file, "w"))
  f:write(string.format("return { round = %d, firstsave = %d, calls = {\n", copy.round,
    copy.firstsave))
  for _, c in ipairs(copy.calls) do
    f:write(string.format("  { id = %d, call_type = %d, date = %q, number = %q, name = %q },\n",
      c.id, c.call_type, c.date, c.number, c.name))
  end
  f:write("} }\n")
  f:close()
end

-- The module hands names on byte for byte, and the device stores most in
-- Latin-1: a name that is not UTF-8 is converted for the terminal.
package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local to_utf8 = require("callviews").to_utf8

-- "1 call", "2 calls".
local function count(n, word)
  return n .. " " .. word .. (n == 1 and "" or "s")
end

local function describe(c)
  return string.format("%d %s %s", c.id, c.date, c.name ~= "" and to_utf8(c.name) or c.number)
end

local copy = load_copy()
local since = copy.calls[1] and copy.calls[1].id
local calls, firstsave, kind
if since then
  calls, firstsave, kind = cl.GetAllSince(MASK, since, copy.firstsave)
else
  -- Holding nothing: the whole list. (An id of 0 is an id like any other:
  -- GetAllSince would stop at an entry whose id is 0.)
  calls, firstsave = cl.GetAll(MASK)
  kind = "all"
end
copy.round = copy.round + 1

if kind == "all" then
  print(string.format("poll %d: all (firstsave %d, the copy had %d): %s replace the copy",
    copy.round, firstsave, copy.firstsave, count(#calls, "call")))
  copy.calls = calls
else
  print(string.format("poll %d: delta since id %d: %s", copy.round, since,
    count(#calls, "new call")))
  for _, c in ipairs(calls) do print("  new: " .. describe(c)) end
  for _, old in ipairs(copy.calls) do
    if #calls >= KEEP then break end
    calls[#calls + 1] = old
  end
  copy.calls = calls
end
copy.firstsave = firstsave
print(string.format("  holding %s, newest %s", count(#copy.calls, "call"),
  copy.calls[1] and describe(copy.calls[1]) or "none"))
save_copy(copy)
