# calllog-sim serve and the example pages, in BusyBox's httpd and a headless
# browser. Host builds only: the
# browser cannot run the device's programs.
if(NOT CMAKE_CROSSCOMPILING)
  # The README's picture against the page as it is now.
  calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.www.picture
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/www/picture.sh ENV ${sim_tool_env})
  foreach(name serve browser screenshot)
    calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.www.${name}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/www/${name}.sh
      ENV ${sim_tool_env} CALLLOG_TEST_OWN_PIDS=1)
    # 77: busybox or the browser is not installed (scripts/setup.sh installs both).
    set_tests_properties(${CALLLOGLUA_TARGET_NAME}.www.${name} PROPERTIES SKIP_RETURN_CODE 77
      TIMEOUT 300)
  endforeach()
endif()
