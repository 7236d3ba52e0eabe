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
print(#callloglua.GetAll(7), in_book, arg[1], arg[2], os.getenv("CALLLOG_SIM_STATE"), ns)
os.exit(tonumber(arg[3]) or 0)
]])

t.test("run without any search paths of the caller's", function()
  st.load(st.example("small.device"))
  local code, out, err = st.run_tool({ "run", probe, "one", "two words", "3" },
    "env -u LUA_CPATH -u LUA_PATH -u LD_LIBRARY_PATH")
  t.eq(code, 3, "the script's exit status: " .. err)
  local fields = {}
  for f in (out:gsub("\n$", "") .. "\t"):gmatch("([^\t]*)\t") do fields[#fields + 1] = f end
  t.eq({ fields[1], fields[2], fields[3], fields[4], fields[5] },
    { "8", "3", "one", "two words", st.state }, "what the script saw")
  t.is(fields[6] and fields[6]:match("^ipc:"), "namespace " .. tostring(fields[6]))
  t.is(fields[6] ~= ipc_namespace(), "a namespace of its own")
end)

t.test("the page library, from a folder of one's own without a copy", function()
  local dir = st.temp("own pages")
  os.execute("rm -rf " .. st.quote(dir) .. " && mkdir " .. st.quote(dir))
  local page = dir .. "/mine.lua"
  st.write(page, 'local views = require "callviews"\n' ..
    'views.reply("200 OK", "Mine", { "<p>x</p>" }, arg[1] == "alone")\n')
  local code, alone, err = st.run_tool({ "run", page, "alone" }, "env -u LUA_PATH")
  t.eq({ code, err }, { 0, "" }, "found")
  t.is(alone:find("<p>x</p>", 1, true) and not alone:find("<nav", 1, true), alone)
  local _, linked = st.run_tool({ "run", page }, "LUA_PATH='/nowhere/?.lua'")
  t.is(linked:find('<nav class="site">', 1, true), "the site's links by default: " .. linked)
  -- A copy the page puts first wins.
  st.write(dir .. "/callviews.lua", 'return { reply = function() print("own copy") end }\n')
  st.write(page, 'package.path = arg[0]:match("^(.*)/") .. "/?.lua;" .. package.path\n' ..
    'require("callviews").reply()\n')
  t.eq(select(2, st.run_tool({ "run", page })), "own copy\n")
end)

t.test("the state file defaults to the working directory", function()
  local dir = st.temp("cwd")
  os.execute("rm -rf " .. st.quote(dir) .. " && mkdir " .. st.quote(dir))
  local code, out, err = st.sh("cd " .. st.quote(dir) ..
    " && { env -u CALLLOG_SIM_STATE " .. st.tool .. " load " ..
    st.quote(st.example("small.device")) .. " >/dev/null && env -u CALLLOG_SIM_STATE " ..
    st.tool .. " run " .. st.quote(probe) .. "; }")
  t.eq(code, 0, "exit status: " .. err)
  t.is(out:find("\t" .. dir .. "/calllog-sim.state\t", 1, true), "default path: " .. out)
  t.is(out:match("^8\t3\t"), "the device loaded there: " .. out)
  local note = "made a new, empty device in " .. dir ..
    "/calllog-sim.state (CALLLOG_SIM_STATE names another file)"
  local _, said = err:gsub(note:gsub("%p", "%%%0"), "")
  t.eq(said, 1, "the first command says it made the device, the second does not: " .. err)
end)

t.test("exec: any program, started the way run starts a script", function()
  st.load(st.example("small.device"))
  local lua = assert(os.getenv("CALLLOG_SIM_LUA"))
  local code, out, err = st.sh("env -u LUA_CPATH -u LUA_PATH -u LD_LIBRARY_PATH " .. st.tool ..
    " exec " .. lua .. " " .. st.quote(probe) .. " one 'two words' 3")
  t.eq(code, 3, "the program's exit status: " .. err)
  local ns = out:match("\t(ipc:%S+)\n$")
  t.eq(out, "8\t3\tone\ttwo words\t" .. st.state .. "\t" .. tostring(ns) .. "\n",
    "what the program saw")
  t.is(ns ~= ipc_namespace(), "a namespace of its own")

  local _
  code, _, err = st.run_tool({ "exec", st.temp("no-such-program") })
  t.is(code ~= 0 and err:find("no-such-program", 1, true), "a missing program: " .. err)
  code, _, err = st.run_tool({ "exec" })
  t.is(code == 2 and err:find("needs a COMMAND", 1, true), "no program: " .. err)
end)

-- A shell's 3>&- or exec 3<&-, os.execute and Python's subprocess (which
-- closes every descriptor above 2) start the interpreter without the
-- descriptors the tool had: the search paths must not need them.
t.test("search paths survive programs that close inherited descriptors", function()
  st.load(st.example("small.device"))
  local lua = assert(os.getenv("CALLLOG_SIM_LUA"))
  local p = st.quote(probe)
  local inner = st.temp("closes.lua")
  st.write(inner, "os.exit(os.execute(" .. string.format("%q", lua .. " " .. p .. " x y 3>&-") ..
    ") == 0 and 0 or 1)\n")
  local cases = {
    { "exec", "sh", "-c", lua .. " " .. p .. " x y 3>/dev/null" },
    { "exec", "sh", "-c", "exec 3<&-; " .. lua .. " " .. p .. " x y" },
    { "run", inner },
    { "exec", "python3", "-c",
      "import shlex, subprocess, sys\n" ..
      "sys.exit(subprocess.run(shlex.split(sys.argv[1]) + sys.argv[2:]).returncode)",
      lua, probe, "x", "y" },
  }
  for _, c in ipairs(cases) do
    local code, out, err = st.run_tool(c, "env -u LUA_CPATH -u LUA_PATH -u LD_LIBRARY_PATH")
    t.eq({ code, out:match("^(8\t3\tx\ty\t)") }, { 0, "8\t3\tx\ty\t" },
      table.concat(c, " ") .. ": " .. out .. err)
  end
end)

t.test("the module without calllog-sim finds the device by the same defaults", function()
  local dir = st.temp("outside")
  local counts = dir .. "/counts.lua"
  os.execute("rm -rf " .. st.quote(dir) .. " && mkdir " .. st.quote(dir))
  st.write(counts, [[
require "libcallloglua"
local in_book = 0
for _, c in ipairs(callloglua.GetAll(7, 1)) do in_book = in_book + c.inBook end
print(#callloglua.GetAll(7), in_book)
]])
  local unset = "cd " .. st.quote(dir) .. " && env -u CALLLOG_SIM_STATE "
  local code, out, err = st.sh(unset .. st.tool .. " load " ..
    st.quote(st.example("small.device")) .. " && " .. unset .. os.getenv("CALLLOG_SIM_LUA") ..
    " counts.lua")
  t.eq({ code, out }, { 0, "8\t3\n" }, "calls and phonebook answers: " .. err)
end)

t.test("docs/calllog-sim.md: every calllog_sim function, and an example test that passes", function()
  local doc = assert(st.read(st.examples .. "/../docs/calllog-sim.md"))
  local documented, functions = {}, {}
  for name in doc:gmatch("\n| `([%w_]+)%(") do documented[#documented + 1] = name end
  for name in pairs(require("calllog_sim")) do functions[#functions + 1] = name end
  table.sort(documented)
  table.sort(functions)
  t.eq(documented, functions, "the functions in the tables of the doc")
  local code = doc:match("<!%-%- example: run by the tool's tests %-%->\n```lua\n(.-)```")
  t.is(code, "the example in the doc")
  local script = st.temp("status_test.lua")
  st.write(script, code)
  t.eq(st.ok("run", script), "status_test: ok\n", "its output")
end)

t.test("a missing program or interpreter: the tool says what is missing and how to get it", function()
  local code, _, err = st.run_tool({ "exec", "no-such-program-here", "--version" })
  t.eq(code, 1, "exec of a missing program")
  t.is(err:find("cannot run no-such-program-here: it is not on PATH; install it, or put its " ..
    "folder on PATH", 1, true), err)
  code, _, err = st.run_tool({ "run", st.example("show_device.lua") },
    "CALLLOG_SIM_LUA=/nonexistent/lua5.1")
  t.eq(code, 1, "run with a missing interpreter")
  t.is(err:find("cannot run /nonexistent/lua5.1: it is not an executable; Debian's lua5.1 " ..
    "package has it (apt-get install lua5.1)", 1, true), err)
end)

-- A system that refuses the namespaces, and one without unshare: the tool
-- says so in its own words, before anything starts ("serving" included).
t.test("a refused or missing unshare is said before run, exec or serve starts", function()
  local fake = st.temp("fake-bin")
  os.execute("rm -rf " .. st.quote(fake) .. " && mkdir -p " .. st.quote(fake))
  st.write(fake .. "/unshare", "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n")
  os.execute("chmod +x " .. st.quote(fake .. "/unshare"))
  local prefix = "PATH=" .. st.quote(fake) .. ":\"$PATH\""
  for _, args in ipairs({ { "run", st.example("show_device.lua") }, { "exec", "true" },
    { "serve", st.examples .. "/www", "--port", "0" } }) do
    local code, out, err = st.run_tool(args, prefix)
    t.eq({ code, out }, { 1, "" }, args[1] .. ": " .. err)
    t.is(err:find("cannot make a namespace of the program's own (unshare: unshare failed: " ..
      "Operation not permitted): this system refuses", 1, true), args[1] .. ": " .. err)
  end
  local bare = st.temp("bare-bin")
  os.execute("rm -rf " .. st.quote(bare) .. " && mkdir -p " .. st.quote(bare) ..
    " && ln -s \"$(command -v busybox)\" " .. st.quote(bare .. "/busybox"))
  local code, out, err = st.run_tool({ "serve", st.examples .. "/www", "--port", "0" },
    "PATH=" .. st.quote(bare))
  t.eq({ code, out }, { 1, "" }, "serve without unshare: " .. err)
  t.is(err:find("cannot run unshare: it is not on PATH; util-linux has it", 1, true), err)
end)

-- Characters that only a shell takes apart: said as such, not as a quote.
t.test("CALLLOG_SIM_LUA with a shell's operators is refused for what it holds", function()
  for _, v in ipairs({ "lua5.1 ; true", "lua5.1 | cat", "lua5.1 {a}", "lua5.1\ntrue" }) do
    local code, _, err = st.run_tool({ "run", st.example("show_device.lua") },
      "CALLLOG_SIM_LUA=" .. st.quote(v))
    t.eq(code, 1, v)
    t.is(err:find("holds one of | & ; < > ( ) { } or a newline outside quotes", 1, true), err)
  end
end)

t.test("a missing script: the interpreter says so", function()
  local code, _, err = st.run_tool({ "run", st.temp("no-such-script.lua") })
  t.is(code ~= 0, "exit status")
  t.is(err:find("no-such-script.lua", 1, true), "message: " .. err)
end)

t.done()
