// A load that fails on one thread (the segment made anew too small) while
// other threads list calls and messages: every query keeps working on the
// segment it read, and answers as one of the two loads would.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <string>

#include "test_support.h"

namespace {

constexpr key_t kKey = testsupport::kSegmentKey;
constexpr int kQueryThreads = 4;

struct Shared {
    int stop = 0;
    lua_State *states[kQueryThreads] = {};
    int next = 0;
    int failures = 0;
    long queries = 0;
    char first_failure[256] = "";
};

void record_failure(Shared &sh, const char *what) {
    if (__atomic_fetch_add(&sh.failures, 1, __ATOMIC_RELAXED) == 0)
        snprintf(sh.first_failure, sizeof sh.first_failure, "%s", what);
}

// inBook is 1 after the good load and 0 after the failed one; a message's
// name is the phonebook's ("Bert") or missing. Anything else is a fault.
constexpr char kQueries[] = R"(
local calls = callloglua.GetAll(7, 1)
if #calls ~= 1 or calls[1].name ~= 'Anna' or (calls[1].inBook ~= 0 and calls[1].inBook ~= 1) then
  error('GetAll: ' .. #calls .. ' ' .. tostring(calls[1] and calls[1].inBook))
end
local msgs, result = callloglua.GetTamCalls()
if result ~= 0 or #msgs ~= 1 or (msgs[1].name ~= nil and msgs[1].name ~= 'Bert') then
  error('GetTamCalls: ' .. tostring(result) .. ' ' .. tostring(msgs[1] and msgs[1].name))
end
)";

void *query_loop(void *arg) {
    Shared &sh = *static_cast<Shared *>(arg);
    lua_State *L = sh.states[__atomic_fetch_add(&sh.next, 1, __ATOMIC_RELAXED)];
    while (!__atomic_load_n(&sh.stop, __ATOMIC_ACQUIRE)) {
        const char *err = testsupport::run(L, kQueries);
        if (err[0] != '\0')
            record_failure(sh, err);
        lua_settop(L, 0);
        __atomic_fetch_add(&sh.queries, 1, __ATOMIC_RELAXED);
    }
    return nullptr;
}

// Loads the module in a new state; whether it registered its table.
bool load_once() {
    lua_State *L = testsupport::new_state();
    const bool ok = testsupport::open_module(L) != 0;
    lua_close(L);
    return ok;
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(ShmRace, FailingLoadBesideRunningQueries) {
    ASSERT_EQ(calllog_sim_attach(nullptr), 0);
    calllog_sim_reset();
    const CallLogEntry e = testsupport::make_entry(1, 1, 1, "Anna", "0301");
    testsupport::fill_ring(0, &e, 1);
    const TamCall m = testsupport::make_message(0, 0, "0302", "/rec/0");
    calllog_sim_add_message(&m);
    testsupport::write_phonebook("0\t0301\tAnna\n0\t0302\tBert\n");
    Shared sh;
    for (lua_State *&L : sh.states) {
        L = testsupport::new_state();
        ASSERT_TRUE(testsupport::open_module(L));
    }
    pthread_t threads[kQueryThreads];
    for (pthread_t &t : threads)
        ASSERT_EQ(pthread_create(&t, nullptr, query_loop, &sh), 0);

    // Bounded by time and by rounds: each good load maps one new segment.
    int rounds = 0, failed_loads = 0, good_loads = 0;
    const double end = now() + 2.0;
    while (rounds < 300 && now() < end) {
        const int id = shmget(kKey, 8, 0);
        ASSERT_NE(id, -1);
        ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
        const int small = shmget(kKey, 4, IPC_CREAT | 0600);
        ASSERT_NE(small, -1);
        failed_loads += !load_once();
        ASSERT_EQ(shmctl(small, IPC_RMID, nullptr), 0);
        good_loads += load_once();
        ++rounds;
    }
    __atomic_store_n(&sh.stop, 1, __ATOMIC_RELEASE);
    for (pthread_t t : threads)
        pthread_join(t, nullptr);
    for (lua_State *L : sh.states)
        lua_close(L);

    EXPECT_EQ(failed_loads, rounds) << "a segment too small must fail the load";
    EXPECT_EQ(good_loads, rounds);
    EXPECT_GT(sh.queries, 0);
    EXPECT_EQ(sh.failures, 0) << sh.first_failure;
}

} // namespace
