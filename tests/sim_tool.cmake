# The kit: the stand-ins themselves, where a fault would silently mislead
# the module's tests; then calllog-sim, the sample devices and the example
# scripts, checked through what a script sees with the module.
calllog_add_gtest(sim_test SOURCES native/sim_test.cpp)
# It doctors state files, so it knows their record.
target_include_directories(sim_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/calllog)
calllog_add_luatest(sim_tool_load sim_tool_load.lua ENV ${sim_tool_env})
calllog_add_luatest(sim_tool_errors sim_tool_errors.lua ENV ${sim_tool_env})
calllog_add_luatest(sim_tool_files sim_tool_files.lua ENV ${sim_tool_env})
calllog_add_luatest(sim_tool_add sim_tool_add.lua ENV ${sim_tool_env})
calllog_add_luatest(sim_tool_usage sim_tool_usage.lua ENV ${sim_tool_env})
calllog_add_luatest(sim_tool_run sim_tool_run.lua ENV ${sim_tool_env})
calllog_add_luatest(sim_tool_warn sim_tool_warn.lua ENV ${sim_tool_env})
calllog_add_luatest(sim_tool_examples sim_tool_examples.lua ENV ${sim_tool_env})
# Description round trips over odd data: show and load, and the export.
set(sim_format_env ${sim_tool_env} "CALLLOG_SIM_TESTDATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
calllog_add_luatest(sim_tool_roundtrip sim_tool_roundtrip.lua ENV ${sim_format_env})
calllog_add_luatest(sim_tool_export sim_tool_export.lua ENV ${sim_format_env})
# Switches to the user nobody when run as root; skipped where it cannot.
calllog_add_luatest(sim_tool_nonroot sim_tool_nonroot.lua ENV ${sim_tool_env})
foreach(test ${CALLLOGLUA_TARGET_NAME}.lua.sim_tool_nonroot ${CALLLOGLUA_TARGET_NAME}.luajit.sim_tool_nonroot)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()
# Parallel commands, killed processes and a full disk, host and device
# builds alike; each part bounded in time.
calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.sim_concurrency BUILD_MACHINE
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sim_concurrency.sh ENV ${sim_tool_env})
set_tests_properties(${CALLLOGLUA_TARGET_NAME}.sim_concurrency PROPERTIES TIMEOUT 600)
# Signals and folders of a tool that names itself through a link.
if(NOT CMAKE_CROSSCOMPILING)
  calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.sim_signals BUILD_MACHINE
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sim_signals.sh
    ENV ${sim_tool_env} CALLLOG_TEST_OWN_PIDS=1)
  set_tests_properties(${CALLLOGLUA_TARGET_NAME}.sim_signals PROPERTIES TIMEOUT 300)
  # The commands that build, at checkout paths that cannot be built in.
  calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.checkout_paths BUILD_MACHINE
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/checkout_paths.sh ENV ${sim_tool_env})
endif()
# 77: no mount namespace here.
calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.sim_full_disk BUILD_MACHINE
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sim_full_disk.sh ENV ${sim_tool_env})
set_tests_properties(${CALLLOGLUA_TARGET_NAME}.sim_full_disk PROPERTIES SKIP_RETURN_CODE 77)
# The page library, under each interpreter (the device's under qemu).
calllog_add_luatest(callviews callviews.lua ENV ${sim_tool_env})
