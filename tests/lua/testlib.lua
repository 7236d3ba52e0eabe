-- A small test runner for script-level tests: test(name, fn), eq, near, is,
-- and done(), which prints "N passed, N failed" and exits non-zero on failure.
local M = {}
local passed, failed = 0, 0

-- A value as a failed check shows it: a table by its keys, in order, and
-- its values, not by its address.
local function show(v, depth)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  depth = depth or 0
  if depth > 4 then return "{...}" end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if type(a) ~= type(b) then return type(a) < type(b) end
    if type(a) == "number" or type(a) == "string" then return a < b end
    return tostring(a) < tostring(b)
  end)
  local parts = {}
  for i, k in ipairs(keys) do
    parts[i] = (type(k) == "string" and k:match("^[%a_][%w_]*$") and k or "[" .. show(k, depth + 1) .. "]") ..
      "=" .. show(v[k], depth + 1)
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end

local function deep_eq(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) ~= "table" then return a == b end
  for k, v in pairs(a) do if not deep_eq(v, b[k]) then return false end end
  for k in pairs(b) do if a[k] == nil then return false end end
  return true
end
M.deep_eq = deep_eq

function M.eq(actual, expected, what)
  if not deep_eq(actual, expected) then
    error((what or "value") .. ": expected " .. show(expected) .. ", got " .. show(actual), 2)
  end
end

function M.is(cond, what)
  if not cond then error(what or "condition failed", 2) end
end

function M.test(name, fn)
  local ok, err = pcall(fn)
  if ok then
    passed = passed + 1
  else
    failed = failed + 1
    io.stderr:write("FAIL ", name, ": ", tostring(err), "\n")
  end
end

-- The ids of a list of entry tables, in order.
function M.ids(list)
  local r = {}
  for i, e in ipairs(list) do r[i] = e.id end
  return r
end

-- Results of a call, with their count (trailing nils kept).
function M.pack(...) return { n = select("#", ...), ... } end

function M.done()
  print(string.format("%d passed, %d failed", passed, failed))
  os.exit(failed == 0 and 0 or 1)
end

return M
