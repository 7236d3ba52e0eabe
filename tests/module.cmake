# Module frame: start-up and the Latin-1 conversion.
calllog_add_gtest(startup_test SOURCES native/startup_test.cpp)
calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.startup_test.nofree PHONEBOOK nofree
  COMMAND $<TARGET_FILE:startup_test> --gtest_filter=*Plugin*)
calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.startup_test.noplugin PHONEBOOK none
  COMMAND $<TARGET_FILE:startup_test>)
calllog_add_gtest(latin1_test SOURCES native/latin1_test.cpp)
calllog_add_luatest(startup startup.lua)
calllog_add_luatest(startup.noplugin startup.lua PHONEBOOK none)
calllog_add_gtest(display_text_test SOURCES native/display_text_test.cpp)
# Integer arguments as the device's Lua converts them, and what scripts see.
calllog_add_gtest(int_args_test SOURCES native/int_args_test.cpp)
calllog_add_luatest(int_args int_args.lua)
