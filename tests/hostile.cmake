# Service data outside what the records allow.
calllog_add_gtest(hostile_data_test SOURCES native/hostile_data_test.cpp)
