-- luacheck over the example scripts, the annotations and the script tests
-- (the test command runs it: luacheck examples types tests/lua).
std = "lua51"
-- require "libcallloglua" creates the global table callloglua.
read_globals = { "callloglua" }

-- Stubs for the language server: the table is defined here, the arguments
-- are only named, and an @overload line cannot be wrapped.
files["types"] = { globals = { "callloglua" }, unused_args = false, max_line_length = false }
