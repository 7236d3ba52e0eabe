# The language-server annotations for script authors, checked against the module.
calllog_add_luatest(annotations annotations.lua
  ENV CALLLOGLUA_ANNOTATIONS=${PROJECT_SOURCE_DIR}/types/callloglua.lua)
