-- What a script sees when it loads the module.
local t = require "testlib"

local names = {
  "GetOldestIndex", "GetNewestIndex", "GetNumCalls", "GetNumCallsToday", "GetAll",
  "GetAllSince", "GetFirstN", "ClearList", "ClearListByType", "GetActive", "SetActive",
  "GetTamCalls", "GetTamCallsRange", "DeleteTamCall", "SetFlagOnTamCall", "Port2IntNumber",
  "ClearTam", "GetRange",
}

t.test("require gives the table callloglua with the 18 functions", function()
  local m = require "libcallloglua"
  t.eq(type(m), "table", "result of require")
  t.is(m == callloglua, "require returns the global table")
  local n = 0
  for _ in pairs(m) do n = n + 1 end
  t.eq(n, #names, "number of functions")
  for _, name in ipairs(names) do t.eq(type(m[name]), "function", name) end
end)

t.test("a second load registers into the same table", function()
  package.loaded.libcallloglua = nil
  local before = callloglua
  local m = require "libcallloglua"
  t.is(m == before, "same table")
end)

t.done()
