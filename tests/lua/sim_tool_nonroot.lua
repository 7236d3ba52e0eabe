-- calllog-sim run for a user without root rights: the tool takes a user
-- namespace of its own to get a private IPC namespace. Run as root, the test
-- switches to the user nobody; it exits 77 (skipped) where it cannot.
local t = require "testlib"
local st = require "simtool"

local SKIP = 77
local as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups"

local function skip(why)
  print("skipped: " .. why)
  os.exit(SKIP)
end

local _, out = st.sh("id -u")
local prefix = ""
if out == "0\n" then
  if st.sh(as_nobody .. " unshare --map-root-user --ipc true") ~= 0 then
    skip("no user namespaces for an unprivileged user here")
  end
  if st.sh(as_nobody .. " test -x " .. st.tool:match("(%S+)$")) ~= 0 then
    skip("the build is not readable by nobody")
  end
  prefix = as_nobody
end

-- Files the user may write.
local dir = st.temp("nonroot")
os.execute("rm -rf " .. st.quote(dir) .. " && mkdir -m 777 " .. st.quote(dir))
local probe = dir .. "/probe.lua"
st.write(probe, [[
require "libcallloglua"
local calls = callloglua.GetAll(7)
print(#calls, calls[1].name)
]])
local env = "env CALLLOG_SIM_STATE=" .. st.quote(dir .. "/state") .. " " .. prefix

t.test("load and run as a user without root", function()
  local code, _, err = st.run_tool({ "load", st.example("small.device") }, env)
  t.eq(code, 0, "load: " .. err)
  code, out, err = st.run_tool({ "run", probe }, env)
  t.eq({ code, out }, { 0, "8\t\n" }, "run: " .. err)
  code, out, err = st.run_tool({ "add-call", "--call_type", "1", "--name", "Nobody" }, env)
  t.eq(code, 0, "add-call: " .. err)
  code, out = st.run_tool({ "run", probe }, env)
  t.eq({ code, out }, { 0, "9\tNobody\n" }, "run after add-call")
end)

t.done()
