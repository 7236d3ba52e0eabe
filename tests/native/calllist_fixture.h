// Shared fixture of the call-list tests: a Lua state with the module open on a
// fresh device, and helpers that run a function and read its result array.
#ifndef CALLLOGLUA_CALLLIST_FIXTURE_H
#define CALLLOGLUA_CALLLIST_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "calllog.h"
#include "test_support.h"

namespace calllisttest {

using testsupport::logged;
using testsupport::sim_stats;

// The book word of the segment that open_module attached.
inline void set_book_word(uint32_t book) {
    ASSERT_TRUE(testsupport::set_book_word(book));
}

inline CallLogEntry entry(uint32_t id, uint32_t call_type, uint8_t port = 1, const char *path = "",
                          const char *name = "") {
    CallLogEntry e = testsupport::make_entry(id, call_type, port, name, "0301");
    testsupport::fill_field(e.path, sizeof e.path, path);
    return e;
}

class CallList : public ::testing::Test {
  protected:
    void SetUp() override {
        L = testsupport::module_on_fresh_device();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        const CallLogSimStats st = sim_stats();
        EXPECT_EQ(st.lock_depth, 0);
        EXPECT_LE(st.max_lock_depth, 1);
        EXPECT_EQ(st.double_locks, 0u);
        EXPECT_EQ(st.stray_unlocks, 0u);
        EXPECT_EQ(st.lock_count, st.unlock_count);
        if (L)
            lua_close(L);
    }

    // callloglua.<fn>(args...) on an empty stack. Arguments are Lua numbers,
    // so that values beyond 32 bits reach the module as a script gives them.
    // Leaves the results on the stack and returns their count.
    int call(const char *fn, std::initializer_list<double> args) {
        const int status = testsupport::call_module(L, fn, args);
        EXPECT_EQ(status, 0) << fn << ": " << (status ? lua_tostring(L, -1) : "");
        return lua_gettop(L);
    }

    // Runs a query and returns the ids of its result array (stack index 1).
    std::vector<long long> ids(const char *fn, std::initializer_list<double> args) {
        call(fn, args);
        return array_ids();
    }
    std::vector<long long> array_ids() {
        std::vector<long long> v;
        EXPECT_TRUE(lua_istable(L, 1));
        const int n = static_cast<int>(lua_objlen(L, 1));
        for (int i = 1; i <= n; ++i)
            v.push_back(static_cast<long long>(number(i, "id")));
        return v;
    }

    // Field key of entry i (from 1) of the array at stack index 1.
    bool has(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        const bool present = !lua_isnil(L, -1);
        lua_pop(L, 2);
        return present;
    }
    std::string text(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        EXPECT_EQ(lua_type(L, -1), LUA_TSTRING) << key;
        size_t len = 0;
        const char *s = lua_tolstring(L, -1, &len);
        std::string v = s ? std::string(s, len) : std::string();
        lua_pop(L, 2);
        return v;
    }
    double number(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << key;
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 2);
        return v;
    }

    lua_State *L = nullptr;
};

} // namespace calllisttest

#endif
