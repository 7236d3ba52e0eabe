-- The LUA_INIT that the user had before calllog-sim put its own scripts in
-- its place (run --warn, --device), run after them.
local init = os.getenv("CALLLOG_SIM_LUA_INIT")
if init and init ~= "" then
  local chunk, err
  if init:sub(1, 1) == "@" then
    chunk, err = loadfile(init:sub(2))
  else
    chunk, err = loadstring(init, "=LUA_INIT")
  end
  if not chunk then error(err, 0) end
  chunk()
end
