-- Today's missed calls (missed and rejected ones), newest first, with the
-- callers' names and whether they are in the phonebook. Entries carry their
-- time only as the text "dd.mm.yy hh:mm": callviews.call_time turns it back.
--
--   calllog-sim run examples/missed_today.lua
local MISSED = 2 -- type-mask bit: missed and rejected calls
local IN_BOOK = 1 -- flags bit: with "inBook"

package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local views = require "callviews"

require "libcallloglua"
local cl = callloglua
if type(cl) ~= "table" then
  io.stderr:write("the phonebook segment is not available: no call list\n")
  os.exit(1)
end

local missed = {}
for _, c in ipairs(cl.GetAll(MISSED, IN_BOOK)) do
  if views.is_today(c.date) then missed[#missed + 1] = c end
end

print(string.format("Missed calls today (%s): %d", os.date("%d.%m.%y"), #missed))
for _, c in ipairs(missed) do
  -- The module hands names on byte for byte: to_utf8 makes a Latin-1 one readable.
  local who = c.name ~= "" and views.to_utf8(c.name) or "(no name)"
  print(string.format("  %s  %-16s %s%s", c.date:sub(10), c.number, who,
    c.inBook == 1 and " [phonebook]" or ""))
end
