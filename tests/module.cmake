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
# Lua states one after another, each requiring the shipped module itself (the
# program has no module linked in); each test in a process of its own, since
# both count the process's segment attachments.
add_executable(shm_states_test native/shm_states_test.cpp)
target_compile_options(shm_states_test PRIVATE ${CALLLOGLUA_WARNINGS})
target_include_directories(shm_states_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/native
  ${CMAKE_SOURCE_DIR}/include ${LUA_INCLUDE_DIR})
target_link_libraries(shm_states_test PRIVATE test_support calllog_sim_ctl calllog ${LUA_LIBRARY}
  GTest::gtest GTest::gtest_main m ${CMAKE_DL_LIBS})
# The module takes the Lua API from the program.
set_target_properties(shm_states_test PROPERTIES SKIP_BUILD_RPATH TRUE ENABLE_EXPORTS ON)
add_dependencies(shm_states_test callloglua)
foreach(t OneAttachmentForAllStates SegmentMadeAnewIsAttachedAndTheOldOneKept
    SegmentMadeAnewThatCannotBeAttached)
  calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.shm_states_test.${t}
    COMMAND $<TARGET_FILE:shm_states_test> --gtest_filter=States.${t})
endforeach()
# A load failing on one thread beside queries on others.
calllog_add_gtest(shm_race_test SOURCES native/shm_race_test.cpp)
# What only the device's byte order shows (skipped on little-endian hosts).
calllog_add_gtest(byte_order_test SOURCES native/byte_order_test.cpp)
# The language-server annotations for script authors, checked against the module.
calllog_add_luatest(annotations annotations.lua
  ENV CALLLOGLUA_ANNOTATIONS=${PROJECT_SOURCE_DIR}/types/callloglua.lua)
