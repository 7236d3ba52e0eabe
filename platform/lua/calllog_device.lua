-- calllog-sim --device: runs before every script of the device's Lua,
-- through LUA_INIT. A module that no loader finds, or a C module of this
-- machine's that a search path names before the device's, is said with how
-- to build it for the device. Then come the warning mode, when asked for,
-- and the LUA_INIT the user had. Plain Lua 5.1, for the device's
-- interpreter; a Lua of this machine that a script under --device starts
-- by its full name inherits LUA_INIT too, and is left as it is.
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
-- Byte 7 of a compiled chunk's header is 1 for a little-endian Lua.
local on_device = string.dump(function() end):byte(7) == 0

if on_device then
  local step = "build it for the device with scripts/device-module.sh and its Debian " ..
    "source package (see \"C modules under --device\" in docs/calllog-sim.md)"
  local loaders = package.loaders
  for i = 3, 4 do -- the C loaders
    local load = loaders[i]
    loaders[i] = function(name)
      local ok, result = pcall(load, name)
      if ok then return result end
      local file = tostring(result):match("from file '([^']*)'")
      if file and tostring(result):find("ELF", 1, true) then
        error(string.format("module '%s': %s is a C module of this machine, not of the device " ..
          "(a search path names it before the device's): %s", name, file, step), 0)
      end
      error(result, 0)
    end
  end
  loaders[#loaders + 1] = function(name)
    return string.format("\n\tno C module '%s' for the device: if it is one, %s", name, step)
  end
end

-- The warning mode runs the user's LUA_INIT itself.
dofile(here .. (os.getenv("CALLLOG_SIM_WARN") and "calllog_warn.lua" or "calllog_user_init.lua"))
