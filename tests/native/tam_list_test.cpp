// Message tables as scripts see them: display texts, packed and hostile
// fields, and the windows of GetTamCallsRange.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::make_message;

// Stores messages in the simulated device, fetches them with GetTamCalls or GetTamCallsRange and
// compares the Lua tables with the raw fields. list() leaves the array at stack index 1 and the
// result at 2; count(), text(), integer() and boolean() read from index 1, so they need a
// preceding list() call, and the field readers pop what they push. Fields that make_message()
// doesn't take as arguments are set afterwards, directly or through put_u32().
class TamList : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::fresh_device());
        testsupport::pb_reset_stats();
        L = testsupport::new_state();
        ASSERT_TRUE(testsupport::open_module(L));
    }
    void TearDown() override { lua_close(L); }

    // Runs callloglua.<fn>(args); leaves the array at -2, the result at -1.
    int32_t list(const char *fn, const std::vector<int> &args) {
        EXPECT_EQ(testsupport::call_module(L, fn, std::vector<int32_t>(args.begin(), args.end())),
                  0);
        // The readers use absolute indexes, so exactly these two values may be on the stack.
        EXPECT_EQ(lua_gettop(L), 2);
        return static_cast<int32_t>(lua_tointeger(L, 2));
    }
    int count() { return static_cast<int>(lua_objlen(L, 1)); }
    // Field of message i (from 1) of the array at index 1.
    std::string text(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        size_t len = 0;
        const char *s = lua_tolstring(L, -1, &len);
        // Copied before the pop, because the characters belong to Lua. The explicit length keeps
        // embedded NUL bytes visible, and a missing field reads as "<nil>" instead of crashing the
        // test.
        std::string v = s ? std::string(s, len) : std::string("<") + luaL_typename(L, -1) + ">";
        lua_pop(L, 2);
        return v;
    }
    long integer(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        EXPECT_TRUE(lua_isnumber(L, -1)) << key;
        const long v = static_cast<long>(lua_tointeger(L, -1));
        lua_pop(L, 2);
        return v;
    }
    int boolean(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        // Needed because lua_toboolean() gives 0 for nil too, which would make an absent field
        // look like false.
        EXPECT_TRUE(lua_isboolean(L, -1)) << key;
        const int v = lua_toboolean(L, -1);
        lua_pop(L, 2);
        return v;
    }
    lua_State *L = nullptr;
};

void put_u32(TamCall &c, size_t offset, uint32_t v) {
    // Copying bytes works at any offset, aligned or not, and stores the value in the host's byte
    // order.
    memcpy(reinterpret_cast<unsigned char *>(&c) + offset, &v, sizeof v);
}

TEST_F(TamList, DurationAndDateTexts) {
    struct Case {
        uint32_t seconds;
        uint8_t day, month, year, hour, minute;
        // Durations are hours and minutes. Zero stays 0:00; otherwise the minutes are seconds / 60
        // + 1, so 59 gives 1, 60 gives 2, and 3540 gives 59 + 1 = 60, shown as 1:00. The years 100
        // and 113 both appear as 00. Dates hold at most 14 characters, so with the three-digit day
        // 255 the final 0 of 10:30 is cut off.
        const char *duration, *date;
    } cases[] = {
        {0, 5, 3, 13, 14, 7, "0:00", "05.03.13 14:07"},
        {59, 1, 1, 99, 0, 0, "0:01", "01.01.99 00:00"},
        {60, 1, 1, 100, 0, 0, "0:02", "01.01.00 00:00"},
        {3540, 1, 1, 113, 0, 0, "1:00", "01.01.00 00:00"},
        {3600, 31, 12, 0, 23, 59, "1:01", "31.12.00 23:59"},
        {300, 255, 1, 13, 10, 30, "0:06", "255.01.13 10:3"},
    };
    for (const Case &k : cases) {
        TamCall c = make_message(1, 1, "0301", "/rec");
        put_u32(c, offsetof(TamCall, duration), k.seconds);
        c.day = k.day, c.month = k.month, c.year = k.year, c.hour = k.hour, c.minute = k.minute;
        calllog_sim_add_message(&c);
    }
    // The first argument is the result a list call hands back: 0 here, 6 in the range test.
    calllog_sim_set_exchange_results(0, 0);
    EXPECT_EQ(list("GetTamCalls", {}), 0);
    ASSERT_EQ(count(), 6);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(text(i, "duration"), cases[i - 1].duration) << cases[i - 1].seconds;
        EXPECT_EQ(text(i, "date"), cases[i - 1].date) << i;
    }
}

TEST_F(TamList, PackedIntegersAndFlags) {
    struct Case {
        uint8_t index;
        uint32_t tam, is_new;
        long lua_tam;
        // The index is unsigned, so 200 and 255 stay as they are, while tam is read as signed 32
        // bits: 0xFFFFFFFF becomes -1. The flag 0x01000000 has only its top byte set and must
        // still count as true.
        int is_new_seen;
    } cases[] = {
        {200, 1, 0x00000001, 1, 1},
        {0, 0xFFFFFFFFu, 0x01000000, -1, 1},
        {255, 0x80000000u, 0, INT32_MIN, 0},
    };
    for (const Case &k : cases) {
        TamCall c = make_message(k.index, 0, "0301", "/rec");
        put_u32(c, offsetof(TamCall, tam), k.tam);
        put_u32(c, offsetof(TamCall, is_new), k.is_new);
        calllog_sim_add_message(&c);
    }
    list("GetTamCalls", {});
    ASSERT_EQ(count(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(integer(i, "index"), cases[i - 1].index);
        EXPECT_EQ(integer(i, "tam"), cases[i - 1].lua_tam);
        EXPECT_EQ(boolean(i, "new"), cases[i - 1].is_new_seen);
    }
}

// Text fields that fill their whole capacity: the capacity's bytes, not a
// byte of the neighbouring field.
TEST_F(TamList, FullFieldsStopAtTheirCapacity) {
    // Starts with empty texts, then fills each field to its last byte without a NUL. A read past
    // the end would pick up the 'X' or 'A' placed next to number and path.
    TamCall c = make_message(1, 0, "", "");
    memset(c.number, '1', sizeof c.number);
    memset(c.called_pty, '2', sizeof c.called_pty);
    memset(c.path, '3', sizeof c.path);
    c.day = 'X';                                    // right after number
    put_u32(c, offsetof(TamCall, tam), 0x41414141); // right after path
    calllog_sim_add_message(&c);
    list("GetTamCalls", {});
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(text(1, "number"), std::string(20, '1'));
    EXPECT_EQ(text(1, "called_pty"), std::string(21, '2'));
    EXPECT_EQ(text(1, "path"), std::string(128, '3'));
    // The plug-in was asked for the bounded number, NUL-terminated.
    EXPECT_STREQ(testsupport::pb_stats().last_number, std::string(20, '1').c_str());
}

TEST_F(TamList, EveryFieldOfAMessageWithoutName) {
    // Neither the call list nor the phonebook gets an entry here, so name and inBook must both be
    // absent from the keys.
    TamCall c = make_message(7, 2, "0301", "/rec/7");
    testsupport::fill_field(c.called_pty, sizeof c.called_pty, "555");
    calllog_sim_add_message(&c);
    list("GetTamCalls", {});
    ASSERT_EQ(count(), 1);
    lua_rawgeti(L, 1, 1);
    std::vector<std::string> keys;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        keys.push_back(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    // lua_next visits keys in no defined order, so they are sorted before the comparison.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"called_pty", "date", "duration", "index", "new",
                                              "number", "path", "tam"}));
    EXPECT_EQ(text(1, "called_pty"), "555");
    EXPECT_EQ(text(1, "path"), "/rec/7");
}

TEST_F(TamList, RangeWindowsOverTenMessages) {
    for (int i = 1; i <= 10; ++i) {
        char number[8];
        snprintf(number, sizeof number, "%d", 100 + i);
        TamCall c = make_message(static_cast<uint8_t>(i), 1, number, "/rec");
        calllog_sim_add_message(&c);
    }
    // A value other than 0 shows that the device's result is passed through whatever the window
    // is.
    calllog_sim_set_exchange_results(6, 0);
    struct Case {
        std::vector<int> args;
        std::vector<int> indexes;
    } cases[] = {
        {{1, 2, 3}, {3, 4, 5}}, {{1, -5}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},     {{1, 0, 0}, {}},
        {{1, 8, 5}, {9, 10}},   {{1, -1, -7}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case &k : cases) {
        // Receives and lookups are checked per row, so both sets of counters start afresh.
        calllog_sim_clear_log();
        testsupport::pb_reset_stats();
        EXPECT_EQ(list("GetTamCallsRange", k.args), 6);
        std::vector<int> seen;
        for (int i = 1; i <= count(); ++i)
            seen.push_back(static_cast<int>(integer(i, "index")));
        EXPECT_EQ(seen, k.indexes) << k.args.size();
        CallLogSimStats st;
        calllog_sim_get_stats(&st);
        // Ten messages and the end reply, also when the window is full or empty long before.
        EXPECT_EQ(st.recvs, 11u) << "the exchange runs to its final reply";
        // Messages outside the window are not converted: no name lookup.
        EXPECT_EQ(testsupport::pb_stats().search_calls, static_cast<int>(k.indexes.size()));
    }
}

} // namespace
