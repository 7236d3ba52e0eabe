# Allocation failures at every point of every call, and failing exchanges.
calllog_add_gtest(fault_injection_test SOURCES native/fault_injection_test.cpp)
set_tests_properties(${CALLLOGLUA_TARGET_NAME}.fault_injection_test PROPERTIES TIMEOUT 3000)
