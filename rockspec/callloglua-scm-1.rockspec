-- Builds the module from a checkout against the device's installed libcalllog:
--   luarocks make rockspec/callloglua-scm-1.rockspec [CALLLOG_DIR=/prefix/of/libcalllog]
-- The stand-ins and the tests are not built.
rockspec_format = "3.0"
package = "callloglua"
version = "scm-1"

source = {
  url = "git+file://.",
}

description = {
  summary = "The device's call list and answering-machine messages for Lua scripts",
  detailed = [[
    The C module libcallloglua: require "libcallloglua" gives the table
    callloglua with the call-list queries, counters and maintenance functions
    and the answering-machine functions. It links against the device's
    call-log service library libcalllog and uses its phonebook plug-in when
    present. See docs/api.md. With it, callviews: the page library in plain
    Lua (docs/callviews.md).
  ]],
  license = "Proprietary",
}

dependencies = {
  "lua >= 5.1, < 5.2",
}

external_dependencies = {
  CALLLOG = {
    library = "calllog",
  },
}

build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    CALLLOGLUA_INSTALL_CMODDIR = "$(LIBDIR)",
    CALLLOGLUA_TESTS = "OFF",
    LUA_INCLUDE_DIR = "$(LUA_INCDIR)",
    CALLLOG_DIR = "$(CALLLOG_DIR)",
    CALLLOG_LIBDIR = "$(CALLLOG_LIBDIR)",
  },
  -- The page library, beside the module in the tree's Lua modules.
  install = {
    lua = { callviews = "examples/callviews.lua" },
  },
  copy_directories = { "docs", "types" },
}
