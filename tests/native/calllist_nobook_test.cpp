// "inBook" without a usable phonebook: no plug-in at all, or (normal
// plug-in) a plug-in bound while no segment is attached, which only other
// native code can bring about.
#include <gtest/gtest.h>

#include <string>

#include "calllist/calllist.h"
#include "module/plugin.h"
#include "test_support.h"

namespace {

class CallListNoBook : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::fresh_device());
        testsupport::write_phonebook("0\tx\tAnna\n");
        L = testsupport::new_state();
        if (testsupport::phonebook_mode() == "normal") {
            callloglua::phonebook_plugin_bind(); // and no segment
            ASSERT_NE(pbl_is_name_in_book, nullptr);
        } else {
            ASSERT_TRUE(testsupport::open_module(L));
            ASSERT_EQ(pbl_is_name_in_book, nullptr);
        }
        testsupport::pb_reset_stats();
    }
    void TearDown() override {
        CallLogSimStats st;
        calllog_sim_get_stats(&st);
        EXPECT_EQ(st.lock_depth, 0);
        lua_close(L);
    }
    lua_State *L = nullptr;
};

TEST_F(CallListNoBook, IsInFonBuchAnswersZeroWithoutAsking) {
    EXPECT_EQ(isInFonBuch("Anna"), 0);
    EXPECT_EQ(isInFonBuch(""), 0);
    EXPECT_EQ(testsupport::pb_stats().is_name_calls, 0);
}

// The query is called directly: without a segment the module registers
// nothing.
TEST_F(CallListNoBook, EveryEntryIsNotInTheBook) {
    CallLogEntry ring[] = {testsupport::make_entry(3, 1, 1, "Anna", "1"),
                           testsupport::make_entry(2, 1, 1, "", "2"),
                           testsupport::make_entry(1, 1, 1, "Anna", "3")};
    testsupport::fill_ring(2, ring, 3);
    lua_pushcfunction(L, callloglua::GetAll);
    lua_pushinteger(L, 7);
    lua_pushinteger(L, 1);
    ASSERT_EQ(lua_pcall(L, 2, 2, 0), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_objlen(L, 1), 3u);
    for (int i = 1; i <= 3; ++i) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, "inBook");
        EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << i;
        EXPECT_EQ(lua_tonumber(L, -1), 0) << i;
        lua_pop(L, 2);
    }
    // 0 is stored for the name that was asked; the empty name is not.
    EXPECT_EQ(inBookCache[2], 0);
    EXPECT_EQ(inBookCache[1], -1);
    EXPECT_EQ(inBookCache[0], 0);
    EXPECT_EQ(testsupport::pb_stats().is_name_calls, 0);
}

} // namespace
