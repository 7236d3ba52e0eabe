# cmake --install: the module where the interpreter finds C modules, the
# stand-ins only when asked for; run with each interpreter the tests use.
function(calllog_add_install_test label)
  set(name ${CALLLOGLUA_TARGET_NAME}.install.${label})
  add_test(NAME ${name}
    COMMAND ${CALLLOGLUA_ISOLATE} sh ${CMAKE_CURRENT_SOURCE_DIR}/install.sh
      ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install-${label}
      ${CALLLOGLUA_EMULATOR} ${ARGN}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS ${CALLLOGLUA_TARGET_NAME})
endfunction()

calllog_add_install_test(lua ${LUA_INTERPRETER})
if(LUAJIT_INTERPRETER)
  calllog_add_install_test(luajit ${LUAJIT_INTERPRETER})
endif()
# The Lua ecosystem's own checks, once per host build: luacheck over the
# scripts and annotations, and the rockspec installed with luarocks.
if(NOT CMAKE_CROSSCOMPILING AND CALLLOGLUA_TARGET_NAME STREQUAL "host")
  find_program(LUACHECK_PROGRAM NAMES luacheck DOC "luacheck (Debian lua-check)")
  find_program(LUAROCKS_PROGRAM NAMES luarocks DOC "luarocks")
  if(LUACHECK_PROGRAM)
    add_test(NAME host.luacheck
      COMMAND ${LUACHECK_PROGRAM} --no-cache --no-color examples types tests/lua
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(host.luacheck PROPERTIES LABELS host)
  else()
    message(WARNING "luacheck not found: the scripts are not checked (scripts/setup.sh installs it)")
  endif()
  if(LUAROCKS_PROGRAM)
    add_test(NAME host.install.luarocks
      COMMAND ${CALLLOGLUA_ISOLATE} sh ${CMAKE_CURRENT_SOURCE_DIR}/luarocks.sh
        ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
        ${CMAKE_CURRENT_BINARY_DIR}/luarocks ${LUA_INTERPRETER}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(host.install.luarocks PROPERTIES LABELS host)
  else()
    message(WARNING "luarocks not found: the rockspec is not tried (scripts/setup.sh installs it)")
  endif()
endif()
