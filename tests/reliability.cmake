# Faults and strain: service data outside what the records allow, a writer
# process beside the module, allocation failures and failing exchanges.
calllog_add_gtest(hostile_data_test SOURCES native/hostile_data_test.cpp)
# A writer process changes the call list while the module reads it.
calllog_add_gtest(concurrent_writer_test SOURCES native/concurrent_writer_test.cpp)
# A stuck lock would hang the test: end it well before the default time-out.
set_tests_properties(${CALLLOGLUA_TARGET_NAME}.concurrent_writer_test PROPERTIES TIMEOUT 600)
# Allocation failures at every point of every call, and failing exchanges.
calllog_add_gtest(fault_injection_test SOURCES native/fault_injection_test.cpp)
set_tests_properties(${CALLLOGLUA_TARGET_NAME}.fault_injection_test PROPERTIES TIMEOUT 3000)
