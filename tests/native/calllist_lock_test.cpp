// The call-log lock: every walk runs under exactly one lock, and a Lua memory
// error anywhere in a query still releases it.
#include <vector>

#include "calllist_fixture.h"
#include "lock_wrappers.h"

namespace {

using testsupport::next_symbol;

uint32_t g_unlocked_reads = 0;

void note_read() {
    if (testsupport::lock_held() != 1)
        ++g_unlocked_reads;
}

} // namespace

// The module's lock (lock_wrappers.h) and ring reads go through wrappers;
// these note every read made without the lock held and pass each call on.
extern "C" CallLogEntry *call_log_get_entry_by_pos_fast(int pos) {
    static auto real = next_symbol<CallLogEntry *(*)(int)>("call_log_get_entry_by_pos_fast");
    note_read();
    return real(pos);
}
extern "C" int call_log_get_newest_index(void) {
    static auto real = next_symbol<int (*)()>("call_log_get_newest_index");
    note_read();
    return real();
}
extern "C" int call_log_get_oldest_index(void) {
    static auto real = next_symbol<int (*)()>("call_log_get_oldest_index");
    note_read();
    return real();
}

namespace {

using calllisttest::sim_stats;

struct Query {
    const char *fn;
    std::vector<double> args;
};

// The four queries over the whole ring, with phonebook answers.
const Query kFullQueries[] = {
    {"GetAll", {7, 1}},
    {"GetAllSince", {7, 0, 42, 1}},
    {"GetFirstN", {400, 7, 1}},
    {"GetRange", {0, 400, 7, 1}},
};

class Lock : public calllisttest::CallList {
  protected:
    void SetUp() override {
        CallList::SetUp();
        static const char *const names[] = {"Anna", "Bert", "", "Carl", "anna"};
        std::vector<CallLogEntry> ring;
        for (uint32_t i = 0; i < CALL_LOG_RING_SIZE; ++i)
            ring.push_back(calllisttest::entry(400 - i, 1 + i % 4, 1, "", names[i % 5]));
        testsupport::fill_ring(17, ring.data(), CALL_LOG_RING_SIZE);
        calllog_sim_set_firstsave(42);
        testsupport::write_phonebook("0\tx\tAnna\n");
        g_unlocked_reads = 0;
    }
    // callloglua.<fn>(args) on S, protected; the status of lua_pcall.
    static int pcall(lua_State *S, const Query &q) {
        lua_settop(S, 0);
        lua_getglobal(S, "callloglua");
        lua_getfield(S, -1, q.fn);
        lua_remove(S, 1);
        for (double a : q.args)
            lua_pushnumber(S, a);
        return lua_pcall(S, static_cast<int>(q.args.size()), LUA_MULTRET, 0);
    }
};

TEST_F(Lock, EveryWalkRunsUnderOneLock) {
    const Query calls[] = {
        {"GetAll", {7}},
        {"GetAll", {7, 1}},
        {"GetAllSince", {7, 0, 42, 1}},
        {"GetAllSince", {7, 0, 41, 1}},
        {"GetAllSince", {7, 390, 42, 1}},
        {"GetFirstN", {400, 7, 1}},
        {"GetFirstN", {3, 7, 1}},
        {"GetRange", {5, 400, 7, 1}},
        {"GetRange", {2, 3, 7}},
        {"GetNumCalls", {7, 1}},
        {"GetNumCalls", {15}},
    };
    for (const auto &q : calls) {
        calllog_sim_clear_log();
        g_unlocked_reads = 0;
        ASSERT_EQ(pcall(L, q), 0) << q.fn << ": " << lua_tostring(L, -1);
        const CallLogSimStats st = sim_stats();
        EXPECT_EQ(st.lock_count, 1u) << q.fn;
        EXPECT_EQ(st.unlock_count, 1u) << q.fn;
        EXPECT_EQ(st.max_lock_depth, 1) << q.fn;
        EXPECT_EQ(st.double_locks, 0u) << q.fn;
        EXPECT_GT(st.entry_fetches, 0u) << q.fn;
        EXPECT_EQ(g_unlocked_reads, 0u) << q.fn << " read the ring without the lock";
    }
}

// Fails the k-th allocation of a query (and all after it) for every k up to
// the first that lets the query finish.
TEST_F(Lock, MemoryErrorsReleaseTheLock) {
    for (const auto &q : kFullQueries) {
        testsupport::FailingAlloc alloc;
        lua_State *S = testsupport::new_state(&alloc);
        ASSERT_TRUE(testsupport::open_module(S));
        long failed_under_lock = 0;
        long k = 1;
        for (;; ++k) {
            calllog_sim_clear_log();
            alloc.fail_at = alloc.count + k;
            const int status = pcall(S, q);
            alloc.fail_at = 0;
            const CallLogSimStats st = sim_stats();
            ASSERT_EQ(st.lock_depth, 0) << q.fn << " k " << k;
            ASSERT_EQ(st.lock_count, st.unlock_count) << q.fn << " k " << k;
            ASSERT_LE(st.lock_count, 1u) << q.fn << " k " << k;
            ASSERT_EQ(st.double_locks, 0u) << q.fn << " k " << k;
            ASSERT_EQ(st.stray_unlocks, 0u) << q.fn << " k " << k;
            if (status == 0)
                break;
            // A memory error raised under the lock comes back re-raised.
            ASSERT_TRUE(status == LUA_ERRMEM || status == LUA_ERRRUN) << q.fn << " k " << k;
            ASSERT_STREQ(lua_tostring(S, -1), "not enough memory") << q.fn << " k " << k;
            failed_under_lock += st.lock_count;
            ASSERT_LT(k, 1000000) << q.fn << " never finished";
        }
        EXPECT_EQ(lua_objlen(S, 1), 400u) << q.fn;
        EXPECT_GT(failed_under_lock, 400) << q.fn << ": failures inside the walk";
        EXPECT_EQ(g_unlocked_reads, 0u) << q.fn;
        lua_close(S);
    }
}

} // namespace
