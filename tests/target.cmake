# What only the device's byte order shows (skipped on little-endian hosts).
calllog_add_gtest(byte_order_test SOURCES native/byte_order_test.cpp)
