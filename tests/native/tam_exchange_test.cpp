// The list and clear exchanges: reply sequences, failures, descriptors, and
// Lua errors raised while messages are converted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

// Every close() of the process, so that a test can see which descriptors
// were closed (the stand-in closes pipe ends of its own as well).
namespace {
// Drives GetTamCalls, GetTamCallsRange and ClearTam against a simulated device, with scripted
// replies or injected faults, and checks results, traffic and clean-up. The close() below notes
// descriptors while g_record_closes is set, which run() does only around the Lua call;
// expect_closed() then looks for the opened descriptor among them. Opens add up in the simulator's
// log, so a test that runs several exchanges clears it before each one. The last two tests bypass
// run() and rely on counters of open descriptors, held locks and unreleased names.
bool g_record_closes = false;
// Keeps duplicates, so a descriptor closed twice is counted twice.
std::vector<int> g_closed;
} // namespace

extern "C" int close(int fd) {
    // RTLD_NEXT finds the next definition after this one, the C library's. Calling close() by name
    // here would recurse. The lookup is done once and kept.
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    if (g_record_closes)
        g_closed.push_back(fd);
    return real(fd);
}

namespace {

using testsupport::make_message;

using testsupport::call_reply;
using testsupport::reply;

// Descriptors handed out by call_log_open_tam since the log was cleared.
std::vector<int> opened() {
    const std::vector<int32_t> fds = testsupport::logged(SIM_OP_OPEN);
    return std::vector<int>(fds.begin(), fds.end());
}

int sends() {
    return static_cast<int>(testsupport::logged(SIM_OP_SEND).size());
}

using testsupport::sim_stats;

class TamExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::fresh_device());
        L = testsupport::new_state();
        ASSERT_TRUE(testsupport::open_module(L));
        // Cleared last, so nothing logged during set-up counts as part of an exchange.
        calllog_sim_clear_log();
    }
    void TearDown() override {
        EXPECT_EQ(calllog_sim_open_descriptors(), 0);
        lua_close(L);
    }

    // Runs callloglua.<fn>() and records the descriptors closed meanwhile.
    // Leaves the results on the stack.
    int run(const char *fn) {
        // An empty stack at the start makes the final lua_gettop() the number of results, which
        // run() returns.
        lua_settop(L, 0);
        testsupport::push_module_function(L, fn);
        g_closed.clear();
        g_record_closes = true;
        const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
        g_record_closes = false;
        EXPECT_EQ(status, 0) << lua_tostring(L, -1);
        return lua_gettop(L);
    }
    // The result code is the last value in both shapes: after the array for a list, alone for a
    // clear.
    int32_t result() { return static_cast<int32_t>(lua_tointeger(L, -1)); }
    int messages() { return static_cast<int>(lua_objlen(L, 1)); }
    // The one descriptor of the exchange was closed, once.
    void expect_closed() {
        const std::vector<int> fds = opened();
        ASSERT_EQ(fds.size(), 1u);
        ASSERT_GE(fds[0], 0);
        // A count of 0 would be a leak and 2 a double close. Only this descriptor is looked for,
        // since other closes may be recorded as well.
        EXPECT_EQ(std::count(g_closed.begin(), g_closed.end(), fds[0]), 1);
    }
    lua_State *L = nullptr;
};

TEST_F(TamExchange, ReplySequences) {
    // Each row ends with the reply that finishes its kind of exchange, and that reply's value is
    // the expected result. In the second row four replies are read: two become messages, type 3
    // with its 99 is dropped, and the end reply gives 5.
    const struct {
        const char *what, *fn;
        std::vector<TamMessage> replies;
        int messages;
        int32_t result;
    } cases[] = {
        {"end at once", "GetTamCalls", {reply(TAM_MSG_CALLS_END, 7)}, 0, 7},
        {"type 3 passed over",
         "GetTamCalls",
         {call_reply(1), reply(3, 99), call_reply(2), reply(TAM_MSG_CALLS_END, 5)},
         2,
         5},
        {"clear reply passed over in a list",
         "GetTamCalls",
         {reply(TAM_MSG_CLEAR_DONE, 3), call_reply(1), reply(TAM_MSG_CALLS_END, -4)},
         1,
         -4},
        {"types 1 and 2 passed over in a clear",
         "ClearTam",
         {call_reply(1), reply(TAM_MSG_CALLS_END, 11), reply(TAM_MSG_CLEAR_DONE, 4)},
         0,
         4},
    };
    for (const auto &k : cases) {
        calllog_sim_clear_script();
        for (const TamMessage &m : k.replies)
            calllog_sim_script_reply(&m);
        calllog_sim_clear_log();
        testsupport::pb_reset_stats();
        const bool list = std::string(k.fn) == "GetTamCalls";
        ASSERT_EQ(run(k.fn), list ? 2 : 1) << k.what;
        EXPECT_EQ(result(), k.result) << k.what;
        if (list) {
            EXPECT_EQ(messages(), k.messages) << k.what;
        } else {
            EXPECT_EQ(testsupport::pb_stats().search_calls, 0) << "a clear converts nothing";
        }
        // Equal counts show that skipped replies were consumed and that nothing was read after the
        // final one.
        EXPECT_EQ(sim_stats().recvs, k.replies.size()) << k.what;
        expect_closed();
    }
}

TEST_F(TamExchange, OpenFailsNothingSentNothingClosed) {
    // The arguments make the open fail, make the send fail, and set how many receives succeed
    // before one fails; -1 means no receive fault.
    calllog_sim_set_faults(1, 0, -1);
    for (const char *fn : {"GetTamCalls", "ClearTam"}) {
        calllog_sim_clear_log();
        run(fn);
        EXPECT_EQ(result(), 1) << fn;
        EXPECT_EQ(sends(), 0);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty vector.
        EXPECT_TRUE(g_closed.empty()) << fn << " closed " << g_closed.front();
    }
    // Even when the open fails, a list call returns two values, the first an empty array.
    ASSERT_EQ(run("GetTamCalls"), 2);
    EXPECT_EQ(messages(), 0);
}

TEST_F(TamExchange, SendFailsDescriptorClosed) {
    calllog_sim_set_faults(0, 1, -1);
    for (const char *fn : {"GetTamCalls", "ClearTam"}) {
        calllog_sim_clear_log();
        run(fn);
        EXPECT_EQ(result(), 1) << fn;
        EXPECT_EQ(sim_stats().recvs, 0u);
        expect_closed();
    }
}

TEST_F(TamExchange, ReceiveFailsAfterThreeMessagesKeepsThem) {
    for (int i = 1; i <= 5; ++i) {
        const TamCall c = make_message(static_cast<uint8_t>(i), 1, "0301", "/rec");
        calllog_sim_add_message(&c);
    }
    // Three of the five messages arrive and the fourth receive fails: the caller gets result 1
    // together with the partial list.
    calllog_sim_set_faults(0, 0, 3);
    ASSERT_EQ(run("GetTamCalls"), 2);
    EXPECT_EQ(result(), 1);
    ASSERT_EQ(messages(), 3);
    for (int i = 1; i <= 3; ++i) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, "index");
        EXPECT_EQ(lua_tointeger(L, -1), i);
        lua_pop(L, 2);
    }
    expect_closed();
}

TEST_F(TamExchange, NoDescriptorLeftAfterManyFaultyExchanges) {
    const TamCall c = make_message(1, 1, "0301", "/rec");
    calllog_sim_add_message(&c);
    calllog_sim_add_message(&c);
    for (int i = 0; i < 4000; ++i) {
        // The remainder by 7 picks the fault: 0 none, 1 open, 2 send, 3 to 6 a receive failing
        // after i % 4 messages. The remainder by 3 picks the function. For i = 10 that is
        // GetTamCalls with a receive failing after two. As 7, 4 and 3 share no factor, all
        // combinations occur within 84 rounds.
        calllog_sim_set_faults(i % 7 == 1, i % 7 == 2, i % 7 >= 3 ? i % 4 : -1);
        const char *fn = i % 3 == 0 ? "ClearTam" : i % 3 == 1 ? "GetTamCalls" : "GetTamCallsRange";
        ASSERT_EQ(testsupport::call_module(L, fn, {1}), 0);
        if (i % 3 == 0) { // keep messages to convert
            calllog_sim_add_message(&c);
            calllog_sim_add_message(&c);
        }
        if (i % 500 == 0) {
            ASSERT_EQ(calllog_sim_open_descriptors(), 0) << i;
        }
    }
    EXPECT_EQ(calllog_sim_open_descriptors(), 0);
    EXPECT_EQ(sim_stats().lock_depth, 0);
}

// Every allocation of a GetTamCalls call fails in turn, with names from the
// call list and from the phonebook: the error reaches the caller, and no
// lock, descriptor or plug-in name is left behind.
TEST_F(TamExchange, MemoryErrorsLeaveNothingBehind) {
    CallLogEntry e = testsupport::make_entry(1, 1, 45, "Anna", "0301");
    testsupport::fill_field(e.path, sizeof e.path, "/rec/1");
    testsupport::fill_ring(0, &e, 1);
    testsupport::write_phonebook("0\t0302\tBert\n0\tx\tAnna\n");
    // This message matches the call-list entry by number and path, while the next one has no entry
    // and gets "Bert" from the phonebook. Allocations therefore fail on both ways to a name.
    const TamCall from_list = make_message(1, 1, "0301", "/rec/1");
    const TamCall from_book = make_message(2, 1, "0302", "/rec/2");
    calllog_sim_add_message(&from_list);
    calllog_sim_add_message(&from_book);
    calllog_sim_add_message(&from_list);
    calllog_sim_add_message(&from_book);
    int failures = 0;
    for (long k = 1;; ++k) {
        ASSERT_LT(k, 100000) << "never succeeded";
        // Declared before the state, because lua_close() still frees memory through it.
        testsupport::FailingAlloc alloc;
        lua_State *F = testsupport::new_state(&alloc);
        ASSERT_TRUE(testsupport::open_module(F));
        lua_getglobal(F, "callloglua");
        lua_getfield(F, -1, "GetTamCalls");
        // Counted from here, so loading the module succeeds and the k-th allocation of the call
        // itself fails. The loop ends at the first k that the call no longer reaches.
        alloc.fail_at = alloc.count + k;
        const int status = lua_pcall(F, 0, 2, 0);
        // Checked before lua_close(), so that closing the state can't hide something the failed
        // call still held.
        EXPECT_EQ(sim_stats().lock_depth, 0) << k;
        EXPECT_EQ(calllog_sim_open_descriptors(), 0) << k;
        EXPECT_EQ(testsupport::pb_stats().outstanding, 0) << k;
        if (status == 0) {
            EXPECT_EQ(lua_objlen(F, -2), 4u);
            EXPECT_EQ(lua_tointeger(F, -1), 0);
            lua_close(F);
            break;
        }
        ++failures;
        EXPECT_STREQ(lua_tostring(F, -1), "not enough memory") << k;
        lua_close(F);
    }
    // Guards against a sweep that proves nothing because the call succeeded almost at once.
    EXPECT_GT(failures, 10);
}

} // namespace
