# Tests of the stand-ins themselves, where a fault would silently mislead the
# module's tests.
calllog_add_gtest(sim_test SOURCES native/sim_test.cpp)
