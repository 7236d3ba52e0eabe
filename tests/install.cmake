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
