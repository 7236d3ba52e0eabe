// Caller names without a usable phonebook: no plug-in, a plug-in without
// pb_free_buffer, or (normal plug-in) a plug-in bound while no segment is
// attached, which only other native code can bring about.
#include <gtest/gtest.h>

#include <string>

#include "module/plugin.h"
#include "test_support.h"

namespace {

class TamNamesNoBook : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::fresh_device());
        testsupport::write_phonebook("0\t0301\tAnna\n");
        L = testsupport::new_state();
        if (testsupport::phonebook_mode() == "normal") {
            callloglua::phonebook_plugin_bind(); // and no segment
            ASSERT_NE(pbl_search_number, nullptr);
            ASSERT_NE(pbl_free_buffer, nullptr);
        } else {
            ASSERT_TRUE(testsupport::open_module(L));
            ASSERT_EQ(pbl_free_buffer, nullptr);
        }
        testsupport::pb_reset_stats();
    }
    void TearDown() override { lua_close(L); }
    lua_State *L = nullptr;
};

TEST_F(TamNamesNoBook, NameIsNilAndInBookZero) {
    for (int flag : {1, 0}) {
        lua_newtable(L);
        lua_pushliteral(L, "stale");
        lua_setfield(L, -2, "name");
        const TamCall m = testsupport::make_message(1, 1, "0301", "/rec/1");
        add_tam_call_name_from_call_log(L, &m, flag);
        ASSERT_EQ(lua_gettop(L), 1);
        lua_getfield(L, 1, "name");
        EXPECT_TRUE(lua_isnil(L, -1)) << testsupport::phonebook_mode() << " flag " << flag;
        lua_getfield(L, 1, "inBook");
        if (flag == 1) {
            EXPECT_TRUE(lua_isnumber(L, -1));
            EXPECT_EQ(lua_tointeger(L, -1), 0);
        } else {
            EXPECT_TRUE(lua_isnil(L, -1));
        }
        lua_settop(L, 0);
    }
    EXPECT_EQ(testsupport::pb_stats().search_calls, 0);
}

// The call-list step does not depend on the plug-in.
TEST_F(TamNamesNoBook, CallListNamesStillFound) {
    CallLogEntry e = testsupport::make_entry(1, 1, 45, "Anna", "0301");
    testsupport::fill_field(e.path, sizeof e.path, "/rec/1");
    testsupport::fill_ring(0, &e, 1);
    lua_newtable(L);
    const TamCall m = testsupport::make_message(1, 1, "0301", "/rec/1");
    add_tam_call_name_from_call_log(L, &m, 1);
    lua_getfield(L, 1, "name");
    EXPECT_STREQ(lua_tostring(L, -1), "Anna");
    lua_getfield(L, 1, "inBook");
    EXPECT_TRUE(lua_isnumber(L, -1));
    // The name test needs only pb_is_name_in_book and the segment.
    EXPECT_EQ(lua_tointeger(L, -1), testsupport::phonebook_mode() == "nofree" ? 1 : 0);
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.lock_depth, 0);
}

} // namespace
