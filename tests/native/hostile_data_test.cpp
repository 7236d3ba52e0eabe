// What the service hands out but should not: positions outside the ring, text
// without its NUL, unknown call and reply types, integers at the ends of their
// range. The module stays within its records and gives a defined result.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::fill_field;
using testsupport::make_entry;
using testsupport::make_message;

constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

using testsupport::sim_stats;

void put_u32(TamCall &c, size_t offset, uint32_t v) {
    memcpy(reinterpret_cast<unsigned char *>(&c) + offset, &v, sizeof v);
}

// "h:mm" of a count of seconds as the tables show it.
std::string duration_text(uint64_t seconds) {
    return testsupport::device_duration_text(static_cast<uint32_t>(seconds));
}

class Hostile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void SetUp() override {
        ASSERT_TRUE(testsupport::fresh_device());
        L = testsupport::new_state();
        ASSERT_TRUE(testsupport::open_module(L));
        testsupport::pb_reset_stats();
    }
    void TearDown() override {
        const CallLogSimStats st = sim_stats();
        EXPECT_EQ(st.lock_depth, 0);
        EXPECT_EQ(st.double_locks, 0u);
        EXPECT_EQ(st.stray_unlocks, 0u);
        EXPECT_EQ(st.lock_count, st.unlock_count);
        EXPECT_EQ(calllog_sim_open_descriptors(), 0);
        lua_close(L);
    }

    // callloglua.<fn>(args) on an empty stack; the results stay on it.
    int call(const char *fn, const std::vector<int32_t> &args) {
        EXPECT_EQ(testsupport::call_module(L, fn, args), 0) << fn << ": " << lua_tostring(L, -1);
        return lua_gettop(L);
    }
    int count() { return lua_istable(L, 1) ? static_cast<int>(lua_objlen(L, 1)) : -1; }
    int32_t result(int i) { return static_cast<int32_t>(lua_tointeger(L, i)); }
    // Field of element i (from 1) of the array at index 1.
    std::string text(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        size_t len = 0;
        const char *s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
        std::string v = s ? std::string(s, len) : std::string("<") + luaL_typename(L, -1) + ">";
        lua_pop(L, 2);
        return v;
    }
    long long integer(int i, const char *key) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, key);
        EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << key;
        const long long v = static_cast<long long>(lua_tointeger(L, -1));
        lua_pop(L, 2);
        return v;
    }
    std::vector<uint32_t> ids() {
        std::vector<uint32_t> v;
        for (int i = 1; i <= count(); ++i)
            v.push_back(static_cast<uint32_t>(integer(i, "id")));
        return v;
    }

    lua_State *L = nullptr;
};

// Every position holds an entry on an answering-machine port whose path and
// number a message can name; ids fall along the walk from newest.
void fill_whole_ring(int newest) {
    for (int i = 0; i < CALL_LOG_RING_SIZE; ++i) {
        const int pos = (newest - i + CALL_LOG_RING_SIZE) % CALL_LOG_RING_SIZE;
        const std::string number = std::to_string(pos);
        const std::string name = "n" + std::to_string(pos % 4);
        CallLogEntry e =
            make_entry(static_cast<uint32_t>(5000 - i), 1, 45, name.c_str(), number.c_str());
        fill_field(e.path, sizeof e.path, ("/rec/" + number).c_str());
        calllog_sim_put_entry(pos, &e);
    }
}

// A newest position outside 0..399 is never fetched: every walk (queries,
// count, cache, caller names) finds nothing, and the index functions pass the
// value on as the service gave it.
TEST_F(Hostile, NewestOutsideTheRingIsNeverFetched) {
    fill_whole_ring(10);
    testsupport::write_phonebook("0\t7\tFromBook\n0\tx\tn0\n");
    const TamCall m = make_message(1, 1, "7", "/rec/7");
    calllog_sim_add_message(&m);
    calllog_sim_set_firstsave(3);
    for (int32_t newest : {-1, 400, 1000000, kMin}) {
        for (int32_t oldest : {0, newest}) {
            SCOPED_TRACE(std::to_string(newest) + "/" + std::to_string(oldest));
            calllog_sim_set_indices(newest, oldest);
            calllog_sim_clear_log();
            testsupport::pb_reset_stats();
            call("GetAll", {7, 1});
            EXPECT_EQ(count(), 0);
            EXPECT_EQ(call("GetAllSince", {7, 0, 3, 1}), 3);
            EXPECT_EQ(count(), 0);
            EXPECT_STREQ(lua_tostring(L, 3), "delta");
            call("GetRange", {0, 5, 7, 1});
            EXPECT_EQ(count(), 0);
            call("GetTamCalls", {});
            ASSERT_EQ(count(), 1);
            EXPECT_EQ(text(1, "name"), "FromBook") << "the call-list search found nothing";
            EXPECT_EQ(integer(1, "inBook"), 1);
            call("GetNewestIndex", {});
            EXPECT_EQ(result(1), newest);
            call("GetOldestIndex", {});
            EXPECT_EQ(result(1), oldest);
            EXPECT_EQ(sim_stats().entry_fetches, 0u);
            EXPECT_EQ(testsupport::pb_stats().is_name_calls, 0);
        }
    }
}

// An oldest position the walk never meets: every walk, the cache's and the
// caller-name search included, ends after one pass over the ring.
TEST_F(Hostile, OldestOutsideTheRingEndsEveryWalkAfterOnePass) {
    fill_whole_ring(10);
    testsupport::write_phonebook("0\tx\tn0\n");
    const TamCall last = make_message(1, 1, "11", "/rec/11"); // the 400th position walked
    const TamCall none = make_message(2, 1, "400", "/rec/400");
    calllog_sim_add_message(&last);
    calllog_sim_add_message(&none);
    for (int32_t oldest : {-1, 400, 1000000, kMin}) {
        SCOPED_TRACE(oldest);
        calllog_sim_set_indices(10, oldest);
        calllog_sim_clear_log();
        testsupport::pb_reset_stats();
        call("GetAll", {7, 1});
        ASSERT_EQ(count(), 400);
        EXPECT_EQ(integer(1, "id"), 5000);
        EXPECT_EQ(integer(400, "id"), 4601);
        for (int i = 1; i <= 400; i += 57)
            EXPECT_EQ(integer(i, "inBook"), text(i, "name") == "n0" ? 1 : 0) << i;
        // The query's walk and the cache's one walk over the names.
        EXPECT_EQ(sim_stats().entry_fetches, 2u * 400u);
        EXPECT_EQ(testsupport::pb_stats().is_name_calls, 4);

        call("GetAllSince", {7, 0, 0});
        EXPECT_EQ(count(), 400);
        call("GetFirstN", {kMax, 7});
        EXPECT_EQ(count(), 400);
        call("GetRange", {395, 10, 7});
        EXPECT_EQ(ids(), (std::vector<uint32_t>{4605, 4604, 4603, 4602, 4601}));

        calllog_sim_clear_log();
        call("GetTamCalls", {});
        ASSERT_EQ(count(), 2);
        EXPECT_EQ(text(1, "name"), "n3");
        EXPECT_EQ(text(2, "name"), "<nil>");
        EXPECT_EQ(sim_stats().entry_fetches, 2u * 400u);
    }
}

// Names that fill their whole span: the phonebook is asked for exactly the
// span's bytes, once, and the answer fills the slot of every entry with the
// same 96 bytes, not that of one whose name ends a byte earlier.
TEST_F(Hostile, NamesWithoutNulShareOneCacheAnswer) {
    CallLogEntry full = make_entry(3, 1, 1, "", "0301");
    memset(full.name, 'n', sizeof full.name);
    memset(full.number_type, 't', sizeof full.number_type); // right after name
    memset(full.path, 'a', sizeof full.path);
    calllog_sim_put_entry(2, &full);
    CallLogEntry same = full; // on a message port, with a path without NUL
    same.id = 2;
    same.port = 45;
    calllog_sim_put_entry(1, &same);
    CallLogEntry shorter = full;
    shorter.id = 1;
    shorter.name[sizeof shorter.name - 1] = '\0';
    calllog_sim_put_entry(0, &shorter);
    calllog_sim_set_indices(2, 0);
    testsupport::write_phonebook(("0\tx\t" + std::string(96, 'n') + "\n").c_str());

    call("GetAll", {7, 1});
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(integer(1, "inBook"), 1);
    EXPECT_EQ(integer(2, "inBook"), 1) << "filled by the first entry's answer";
    EXPECT_EQ(integer(3, "inBook"), 0);
    EXPECT_EQ(text(1, "name"), std::string(96, 'n'));
    EXPECT_EQ(text(3, "name"), std::string(95, 'n'));
    EXPECT_EQ(inBookCache[0], 0);
    EXPECT_EQ(testsupport::pb_stats().is_name_calls, 2);

    call("GetNumCalls", {7, 2});
    EXPECT_EQ(result(1), 2) << "a path without NUL still counts as a path";
}

// Call types the module does not know, those with the top bit set among
// them, never pass any type mask: call types compare unsigned and whole.
TEST_F(Hostile, UnknownCallTypesPassNoMask) {
    const uint32_t types[] = {0, 1, 7, 5, 0xFFFFFFFFu, 4, 0x80000001u, 6, 0x80000005u};
    std::vector<CallLogEntry> ring;
    for (uint32_t i = 0; i < sizeof types / sizeof types[0]; ++i)
        ring.push_back(make_entry(100 - i, types[i], 1, "", "0301"));
    testsupport::fill_ring(20, ring.data(), static_cast<int>(ring.size()));
    const struct {
        int32_t mask;
        std::vector<uint32_t> ids;
    } cases[] = {
        {7, {99, 95}}, {15, {97, 93}},         {-1, {97, 93}},
        {0, {}},       {0x7FFFFFF7, {99, 95}}, {static_cast<int32_t>(0x80000008u), {}},
    };
    for (const auto &k : cases) {
        call("GetAll", {k.mask});
        EXPECT_EQ(ids(), k.ids) << k.mask;
        call("GetNumCalls", {k.mask});
        EXPECT_EQ(result(1), static_cast<int32_t>(k.ids.size())) << k.mask;
    }
}

// Lengths near 2^32 seconds round up as the device's unsigned arithmetic
// does: the last 16 wrap to "0:00" (a stored -1 included), the others are
// cut to their 8 characters.
TEST_F(Hostile, DurationsNearTwoToThe32) {
    const struct {
        uint32_t seconds;
        const char *text;
    } cases[] = {{0xFFFFFFFFu, "0:00"},
                 {0xFFFFFFF0u, "0:00"},
                 {0xFFFFFFEFu, "1193046:"},
                 {0xFFFFFFC4u, "1193046:"},
                 {0x7FFFFFFFu, "596523:1"}};
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    std::vector<CallLogEntry> ring;
    for (const auto &k : cases) {
        CallLogEntry e = make_entry(static_cast<uint32_t>(10 - ring.size()), 1, 1, "", "0301");
        e.duration = k.seconds;
        ring.push_back(e);
        TamCall c = make_message(1, 1, "0301", "/rec");
        put_u32(c, offsetof(TamCall, duration), k.seconds);
        calllog_sim_add_message(&c);
    }
    testsupport::fill_ring(0, ring.data(), static_cast<int>(ring.size()));
    call("GetAll", {7});
    ASSERT_EQ(count(), n);
    for (int i = 1; i <= n; ++i)
        EXPECT_EQ(text(i, "duration"), cases[i - 1].text) << cases[i - 1].seconds;
    call("GetTamCalls", {});
    ASSERT_EQ(count(), n);
    for (int i = 1; i <= n; ++i)
        EXPECT_EQ(text(i, "duration"), cases[i - 1].text) << cases[i - 1].seconds;
}

// Running calls with dates at both ends of 32 bits: started at the lowest
// date, the call has run now + 2^31 seconds, which still fits 32 bits; one
// that starts at the highest lies in the future and shows 0:00.
TEST_F(Hostile, RunningCallsFromTheEndsOf32Bits) {
    CallLogEntry ring[] = {make_entry(2, 5, 1, "", ""), make_entry(1, 6, 1, "", "")};
    ring[0].date = kMin;
    ring[1].date = kMax;
    testsupport::fill_ring(399, ring, 2);
    const time_t before = time(nullptr);
    call("GetAll", {15});
    const time_t after = time(nullptr);
    ASSERT_EQ(count(), 2);
    const std::string running = text(1, "duration");
    EXPECT_TRUE(running == duration_text(static_cast<uint64_t>(before) + 2147483648u) ||
                running == duration_text(static_cast<uint64_t>(after) + 2147483648u))
        << running;
    EXPECT_EQ(running.size(), 8u);
    EXPECT_EQ(text(1, "date"), "13.12.01 20:45");
    EXPECT_EQ(text(2, "duration"), "0:00");
    EXPECT_EQ(text(2, "date"), "19.01.38 03:14");
}

// Date bytes of 255 give at most 14 characters; a year of 100 or more is 00.
TEST_F(Hostile, MessageDateBytesOf255) {
    const struct {
        uint8_t day, month, year, hour, minute;
        const char *text;
    } cases[] = {
        {255, 255, 255, 255, 255, "255.255.00 255"},
        {5, 255, 13, 255, 7, "05.255.13 255:"},
        {31, 12, 255, 23, 255, "31.12.00 23:25"},
    };
    for (const auto &k : cases) {
        TamCall c = make_message(255, 0xFFFFFFFFu, "", "");
        c.day = k.day, c.month = k.month, c.year = k.year, c.hour = k.hour, c.minute = k.minute;
        calllog_sim_add_message(&c);
    }
    call("GetTamCalls", {});
    ASSERT_EQ(count(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(text(i, "date"), cases[i - 1].text);
        EXPECT_EQ(integer(i, "index"), 255);
        EXPECT_EQ(integer(i, "tam"), -1);
    }
}

using testsupport::call_reply;
using testsupport::reply;

// Replies of types the exchange does not wait for, the request types and
// the other exchange's among them, are passed over; the final reply's result
// reaches the script unchanged.
TEST_F(Hostile, RepliesOfUnknownTypesArePassedOver) {
    const struct {
        const char *fn;
        std::vector<TamMessage> replies;
        int messages;
        int32_t result;
    } cases[] = {
        {"GetTamCalls",
         {reply(-1, 1), call_reply(1), reply(kMin), reply(TAM_MSG_GET_CALLS, 2),
          reply(TAM_MSG_CLEAR), reply(kMax), reply(TAM_MSG_CLEAR_DONE, 5), call_reply(2),
          reply(TAM_MSG_CALLS_END, kMin)},
         2,
         kMin},
        {"ClearTam",
         {reply(-1, 1), reply(TAM_MSG_CLEAR), call_reply(1), reply(TAM_MSG_CALLS_END, 4),
          reply(kMax), reply(TAM_MSG_CLEAR_DONE, kMax)},
         -1,
         kMax},
    };
    for (const auto &k : cases) {
        calllog_sim_clear_script();
        for (const TamMessage &m : k.replies)
            calllog_sim_script_reply(&m);
        calllog_sim_clear_log();
        const int n = call(k.fn, {});
        EXPECT_EQ(result(n), k.result) << k.fn;
        EXPECT_EQ(count(), k.messages) << k.fn;
        if (k.messages > 0) {
            EXPECT_EQ(integer(1, "index"), 1);
            EXPECT_EQ(integer(2, "index"), 2);
        }
        EXPECT_EQ(sim_stats().recvs, k.replies.size()) << k.fn;
    }
}

} // namespace
