# Call list: queries, entry tables, phonebook answers, counters, the lock.
calllog_add_gtest(calllist_queries_test SOURCES native/calllist_queries_test.cpp)
calllog_add_gtest(calllist_entry_test SOURCES native/calllist_entry_test.cpp)
calllog_add_gtest(calllist_cache_test SOURCES native/calllist_cache_test.cpp)
calllog_add_gtest(calllist_counters_test SOURCES native/calllist_counters_test.cpp)
calllog_add_gtest(calllist_count_test SOURCES native/calllist_count_test.cpp)
calllog_add_gtest(calllist_lock_test SOURCES native/calllist_lock_test.cpp)
# "inBook" without the plug-in, and with a bound plug-in but no segment.
calllog_add_gtest(calllist_noplugin_test PHONEBOOK none SOURCES native/calllist_nobook_test.cpp)
calllog_add_gtest(calllist_unattached_test SOURCES native/calllist_nobook_test.cpp)
# Dates are local time: the two runs use different zones.
calllog_add_luatest(calllist calllist.lua ENV TZ=UTC)
calllog_add_luatest(calllist.noplugin calllist.lua PHONEBOOK none ENV TZ=Europe/Berlin)
# Hooks and finalizers that call the module while a query holds the lock.
calllog_add_luatest(reentry reentry.lua)
calllog_add_gtest(reentry_test SOURCES native/reentry_test.cpp)
# The order pairs walks entry and message tables in; without the plug-in a
# message's name is nil.
calllog_add_luatest(field_order field_order.lua)
calllog_add_luatest(field_order.noplugin field_order.lua PHONEBOOK none)
# firstsave and the entries it comes with, when the list is rebuilt at the
# unlock.
calllog_add_gtest(firstsave_test SOURCES native/firstsave_test.cpp)
