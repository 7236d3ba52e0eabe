-- calllog-sim run: the script finds the module and the stand-ins by itself,
-- sees this device, and runs in an IPC namespace of its own.
local t = require "testlib"
local st = require "simtool"

local function ipc_namespace()
  local p = io.popen("readlink /proc/self/ns/ipc")
  local ns = p:read("*l")
  p:close()
  return ns
end

local probe = st.temp("probe.lua")
st.write(probe, [[
require "libcallloglua"
local p = io.popen("readlink /proc/self/ns/ipc")
local ns = p:read("*l")
p:close()
local in_book = 0
for _, c in ipairs(callloglua.GetAll(7, 1)) do in_book = in_book + c.inBook end
print(#callloglua.GetAll(7), in_book, arg[1], arg[2], os.getenv("CALLLOG_SIM_STATE"),
  os.getenv("PHONEBOOK_SIM_FILE"), ns)
os.exit(tonumber(arg[3]) or 0)
]])

t.test("run without any search paths of the caller's", function()
  st.load(st.example("small.device"))
  local code, out, err = st.run_tool({ "run", probe, "one", "two words", "3" },
    "env -u LUA_CPATH -u LUA_PATH -u LD_LIBRARY_PATH")
  t.eq(code, 3, "the script's exit status: " .. err)
  local fields = {}
  for f in (out:gsub("\n$", "") .. "\t"):gmatch("([^\t]*)\t") do fields[#fields + 1] = f end
  t.eq({ fields[1], fields[2], fields[3], fields[4], fields[5], fields[6] },
    { "8", "3", "one", "two words", st.state, st.phonebook }, "what the script saw")
  t.is(fields[7] and fields[7]:match("^ipc:"), "namespace " .. tostring(fields[7]))
  t.is(fields[7] ~= ipc_namespace(), "a namespace of its own")
end)

t.test("the state and phonebook default to the working directory", function()
  local dir = st.temp("cwd")
  os.execute("rm -rf " .. st.quote(dir) .. " && mkdir " .. st.quote(dir))
  local code, out, err = st.sh("cd " .. st.quote(dir) ..
    " && env -u CALLLOG_SIM_STATE -u PHONEBOOK_SIM_FILE " .. st.tool .. " load " ..
    st.quote(st.example("small.device")) .. " && env -u CALLLOG_SIM_STATE -u PHONEBOOK_SIM_FILE " ..
    st.tool .. " run " .. st.quote(probe))
  t.eq(code, 0, "exit status: " .. err)
  t.is(out:find("\t" .. dir .. "/calllog-sim.state\t" .. dir .. "/calllog-sim.state.phonebook\t",
    1, true), "default paths: " .. out)
  t.is(out:match("^8\t3\t"), "the device loaded there: " .. out)
end)

t.test("a missing script: the interpreter says so", function()
  local code, _, err = st.run_tool({ "run", st.temp("no-such-script.lua") })
  t.is(code ~= 0, "exit status")
  t.is(err:find("no-such-script.lua", 1, true), "message: " .. err)
end)

t.done()
