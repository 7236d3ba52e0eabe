-- The files of the simulated device: whatever command, script or control
-- call is pointed at a file that is not a state file of this build, or at a
-- damaged one, the file stays byte for byte as it was and the user is told
-- what it seems to be. Commands that only read create nothing.
local t = require "testlib"
local st = require "simtool"

local q = st.quote
local lua = assert(os.getenv("CALLLOG_SIM_LUA"), "CALLLOG_SIM_LUA is not set")
local dir = st.temp("files")
os.execute("rm -rf " .. q(dir) .. " && mkdir " .. q(dir))
local small = st.example("small.device")

local probe = dir .. "/probe.lua"
st.write(probe, 'require "libcallloglua"\nprint(#callloglua.GetAll(7))\n')

-- Every way of reaching the device: the tool's commands, a script using the
-- module without the tool, and the control module.
local uses = {
  { "show" }, { "reset" }, { "load", small }, { "add-call", "--call_type", "1" },
  { "add-message", "--number", "0301" }, { "set", "--firstsave", "5" }, { "run", probe },
  { "exec", "true" },
  { script = lua .. " " .. q(probe) },
  { script = lua .. [[ -e 'require("calllog_sim").set_firstsave(1)']] },
}

local function use(u, env)
  if u.script then return st.sh("env " .. env .. " " .. u.script) end
  return st.run_tool(u, "env " .. env)
end

local function what(u)
  return u.script or table.concat(u, " ")
end

-- A valid state file of this build, as bytes.
local function state_bytes()
  local f = dir .. "/made.state"
  os.remove(f)
  assert(st.run_tool({ "reset" }, "env CALLLOG_SIM_STATE=" .. q(f)) == 0)
  return st.read(f)
end

local function patch(s, at, bytes)
  return s:sub(1, at - 1) .. bytes .. s:sub(at + #bytes)
end

local valid = state_bytes()
local binary = {}
for i = 0, 4095 do binary[#binary + 1] = string.char((i * 7) % 256) end
-- Name, contents, words of the message.
local foreign = {
  -- The tool knows a description when it sees one; the library, which a
  -- script reaches without the tool, knows only state files.
  { "description", st.read(small), "seems to be a device description",
    script = "is not a state file: it holds" },
  { "garbage", "garbage\n", "is not a state file" },
  { "binary", table.concat(binary), "is not a state file" },
  { "other-version", patch(valid, 5, "\99\99\99\99"), "format version" },
  { "cut-short", valid:sub(1, 1000), "cut short" },
  -- Doctored: the device it names as current (bytes 17 to 20) is not one of its two.
  { "doctored", patch(valid, 17, "\7\7\7\7"), "damaged state file: its device number" },
  -- The header's magic and byte-order mark as the other byte order writes them.
  { "other-order", patch(patch(valid, 1, valid:sub(1, 4):reverse()), 13, "\4\3\2\1"),
    "other byte order" },
  { "phonebook", "0\t1\tA\n", "is not a state file: it holds 6 bytes of text" },
}

t.test("a file that is not a state file is left byte for byte, whatever uses it", function()
  for _, f in ipairs(foreign) do
    local path = dir .. "/" .. f[1]
    st.write(path, f[2])
    for _, u in ipairs(uses) do
      local label = f[1] .. " with " .. what(u)
      local code, _, err = use(u, "CALLLOG_SIM_STATE=" .. q(path))
      t.eq(code, 1, label .. ": exit status (" .. err .. ")")
      local want = u.script and f.script or f[3]
      t.is(err:find(path, 1, true) and err:find(want, 1, true), label .. ": message " .. err)
      t.eq(st.read(path), f[2], label .. ": the file")
    end
  end
  local desc = dir .. "/description"
  local _, _, err = st.run_tool({ "show" }, "env CALLLOG_SIM_STATE=" .. q(desc))
  t.is(err:find("calllog-sim load " .. desc, 1, true), "says how to load it: " .. err)
end)

t.test("a folder where the state file should be, or a folder that does not exist", function()
  local cases = {
    { dir, "is a folder" },
    { dir .. "/no-such-folder/x.state", "the folder " .. dir .. "/no-such-folder does not exist" },
  }
  for _, c in ipairs(cases) do
    for _, u in ipairs(uses) do
      local label = c[1] .. " with " .. what(u)
      local code, _, err = use(u, "CALLLOG_SIM_STATE=" .. q(c[1]))
      t.eq(code, 1, label .. ": exit status (" .. err .. ")")
      -- show only reads: for it there is simply no device yet.
      local words = u[1] == "show" and c[2] ~= "is a folder" and "no device yet" or c[2]
      t.is(err:find(words, 1, true), label .. ": message " .. err)
    end
  end
  t.eq(io.open(dir .. "/no-such-folder"), nil, "no folder made")
end)

t.test("commands that only read create and change nothing", function()
  local cwd = dir .. "/cwd"
  os.execute("mkdir " .. q(cwd))
  local code, out, err = st.sh("cd " .. q(cwd) .. " && env -u CALLLOG_SIM_STATE " .. st.tool ..
    " show")
  t.eq({ code, out }, { 1, "" }, "show without a device: " .. err)
  t.is(err:find("no device yet: " .. cwd .. "/calllog-sim.state does not exist", 1, true) and
    err:find("calllog-sim load FILE", 1, true), "how to make one: " .. err)
  local _, listing = st.sh("ls -A " .. q(cwd))
  t.eq(listing, "", "nothing created")

  -- A device that show reads stays as it was, counters and locks included.
  local path = dir .. "/shown.state"
  local env = "env CALLLOG_SIM_STATE=" .. q(path)
  t.eq(st.run_tool({ "load", small }, env), 0, "load")
  local before = st.read(path)
  code, out = st.run_tool({ "show" }, env)
  t.is(code == 0 and out:find("[call]", 1, true), "show")
  t.is(st.read(path) == before, "show leaves the state file as it was")
end)

t.test("an empty file becomes a device; a missing one is made by writers", function()
  local empty = dir .. "/empty.state"
  st.write(empty, "")
  local env = "env CALLLOG_SIM_STATE=" .. q(empty)
  t.eq(st.run_tool({ "add-call", "--call_type", "1" }, env), 0, "add-call on an empty file")
  t.eq(#st.read(empty), #valid, "now a state file")
  local code, out = st.sh(env .. " " .. lua .. " " .. q(probe))
  t.eq({ code, out }, { 0, "1\n" }, "a script sees the call")

  local fresh = dir .. "/fresh.state"
  code, out = st.sh("env CALLLOG_SIM_STATE=" .. q(fresh) .. " " .. lua .. " " .. q(probe))
  t.eq({ code, out }, { 0, "0\n" }, "the module on a missing file: an empty device")
  t.eq(#(st.read(fresh) or ""), #valid, "made by the stand-in library")
end)

t.test("the phonebook is the device's: files beside the state are not touched", function()
  local state = dir .. "/pb.state"
  local theirs = "0\t0301\tAnna\n"
  local old = state .. ".phonebook"
  for _, u in ipairs({ { "load", small }, { "reset" }, { "add-contact", "--number", "1",
    "--name", "A" }, { script = lua .. [[ -e 'require("calllog_sim").write_phonebook({})']] } }) do
    st.write(old, theirs)
    local code, _, err = use(u, "CALLLOG_SIM_STATE=" .. q(state) .. " PHONEBOOK_SIM_FILE=" ..
      q(old))
    t.eq(code, 0, what(u) .. ": " .. err)
    t.eq(st.read(old), theirs, what(u) .. ": the file beside the state")
  end
  local code, _, err = st.sh("env CALLLOG_SIM_STATE=" .. q(state) .. " " .. lua ..
    [[ -e 'require("calllog_sim").write_phonebook("]] .. old .. [[", {})']])
  t.is(code ~= 0 and err:find("write_phonebook takes no file", 1, true), "a file given: " .. err)
  t.eq(st.read(old), theirs, "and left alone")
end)

t.test("a state file given to load is named as such", function()
  local path = dir .. "/given.state"
  st.write(path, valid)
  local code, _, err = st.run_tool({ "load", path })
  t.eq(code, 1, "exit status")
  t.is(err:find(path .. " is a state file, not a description", 1, true) and
    err:find("CALLLOG_SIM_STATE", 1, true), "message: " .. err)
  t.is(st.read(path) == valid, "unchanged")
end)

t.test("a description of nothing is refused, and the device kept", function()
  st.load(small)
  local before = st.ok("show")
  for _, text in ipairs({ "", "# only a comment\n\n", "[device]\n[phonebook 2]\n" }) do
    local file = st.temp("nothing.device")
    st.write(file, text)
    local code, out, err = st.run_tool({ "load", file })
    t.eq({ code, out }, { 1, "" }, string.format("%q: exit status", text))
    t.is(err:find(file .. ": describes an empty device", 1, true) and
      err:find("calllog-sim reset", 1, true), "message: " .. err)
  end
  t.eq(st.ok("show"), before, "the device as it was")
end)

t.done()
