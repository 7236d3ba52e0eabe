-- Helpers for the tests of calllog-sim: running the tool (through the
-- emulator in a cross build, as CALLLOG_SIM_TOOL says), files, and what a
-- script sees of the device.
local M = {}

M.tool = assert(os.getenv("CALLLOG_SIM_TOOL"), "CALLLOG_SIM_TOOL is not set")
M.examples = assert(os.getenv("CALLLOG_SIM_EXAMPLES"), "CALLLOG_SIM_EXAMPLES is not set")
M.state = assert(os.getenv("CALLLOG_SIM_STATE"))
package.path = M.examples .. "/?.lua;" .. package.path

function M.quote(s)
  return "'" .. tostring(s):gsub("'", "'\\''") .. "'"
end

function M.read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

function M.write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

-- A file name of this test's own, beside its state file.
function M.temp(name)
  return M.state .. "." .. name
end

-- Runs a shell command line; its exit status, stdout and stderr.
function M.sh(line)
  local out, err = M.temp("stdout"), M.temp("stderr")
  local r, _, code = os.execute(line .. " >" .. M.quote(out) .. " 2>" .. M.quote(err))
  if type(r) == "number" then code = r >= 256 and math.floor(r / 256) or r end
  if r == true then code = 0 end
  return code, M.read(out) or "", M.read(err) or ""
end

-- calllog-sim with its arguments, each quoted; prefix goes before the tool
-- (env settings, setpriv).
function M.run_tool(args, prefix)
  local words = {}
  for i, a in ipairs(args) do words[i] = M.quote(a) end
  return M.sh((prefix or "") .. " " .. M.tool .. " " .. table.concat(words, " "))
end

-- The tool, which must succeed; its stdout.
function M.ok(...)
  local code, out, err = M.run_tool({ ... })
  if code ~= 0 then
    error("calllog-sim " .. table.concat({ ... }, " ") .. ": exit " .. tostring(code) .. ": " ..
      err, 2)
  end
  return out
end

-- Loads a description and has this process's phonebook plug-in read the
-- phonebook it wrote.
function M.load(path)
  local out = M.ok("load", path)
  require("calllog_sim").pb_reload()
  return out
end

function M.example(name)
  return M.examples .. "/" .. name
end

-- The duration text of a call list entry, for a stored number of seconds.
function M.duration_text(s)
  if s ~= 0 then s = (math.floor(s / 60) + 1) * 60 end
  local h = math.floor(s / 3600)
  return string.format("%d:%02d", h, math.floor((s - h * 3600) / 60))
end

-- Everything a script sees of the call list and the messages.
function M.snapshot()
  local cl = callloglua
  local calls, firstsave = cl.GetAll(7, 1)
  local messages, result = cl.GetTamCalls()
  -- Running calls only by id: their length grows as the test runs.
  local running = require("testlib").ids(cl.GetAll(15))
  return { calls = calls, running = running, firstsave = firstsave,
    newest = cl.GetNewestIndex(), oldest = cl.GetOldestIndex(), active = cl.GetActive(),
    today = cl.GetNumCallsToday(0), messages = messages, result = result }
end

return M
