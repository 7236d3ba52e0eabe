# A writer process changes the call list while the module reads it.
calllog_add_gtest(concurrent_writer_test SOURCES native/concurrent_writer_test.cpp)
# A stuck lock would hang the test: end it well before the default time-out.
set_tests_properties(${CALLLOGLUA_TARGET_NAME}.concurrent_writer_test PROPERTIES TIMEOUT 600)
