# Answering machine: exchange, message list, caller names, maintenance.
calllog_add_gtest(tam_exchange_test SOURCES native/tam_exchange_test.cpp)
calllog_add_gtest(tam_list_test SOURCES native/tam_list_test.cpp)
calllog_add_gtest(tam_names_test SOURCES native/tam_names_test.cpp)
# The phonebook step without a usable plug-in: none, one without
# pb_free_buffer, and a bound plug-in without the segment.
calllog_add_gtest(tam_names_noplugin_test PHONEBOOK none SOURCES native/tam_names_nobook_test.cpp)
calllog_add_gtest(tam_names_nofree_test PHONEBOOK nofree SOURCES native/tam_names_nobook_test.cpp)
calllog_add_gtest(tam_names_unattached_test SOURCES native/tam_names_nobook_test.cpp)
calllog_add_luatest(tam tam.lua)
