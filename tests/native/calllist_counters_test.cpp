// Counters, list maintenance, the active flag and port numbers.
#include <vector>

#include "calllist_fixture.h"

namespace {

using calllisttest::entry;
using calllisttest::logged;
using calllisttest::sim_stats;

// Drives the module's counting, clearing and status functions and compares their results with the
// state and the operation log of the simulated service. Each test first sets up a ring, the counts
// of today or the indices, then calls through the fixture, which leaves results from stack index 1
// on. Clearing the log before a call ties the logged arguments and lock counts to that call alone.
class Counters : public calllisttest::CallList {
  protected:
    // Uses EXPECT throughout, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    double one_result(const char *fn, std::initializer_list<double> args) {
        EXPECT_EQ(call(fn, args), 1) << fn;
        EXPECT_EQ(lua_type(L, 1), LUA_TNUMBER) << fn;
        return lua_tonumber(L, 1);
    }
};

TEST_F(Counters, NumCallsCountsWhatTheFilterPasses) {
    std::vector<CallLogEntry> ring;
    for (uint32_t type = 0; type <= 8; ++type)
        ring.push_back(entry(type, type));
    ring.push_back(entry(20, 1, 5));
    ring.push_back(entry(21, 2, 5));
    ring.push_back(entry(22, 1, 45, "/rec/22"));
    ring.push_back(entry(23, 4, 40, "/rec/23"));
    ring.push_back(entry(24, 1, 45));
    ring.push_back(entry(25, 5, 5));
    testsupport::fill_ring(3, ring.data(), static_cast<int>(ring.size()));
    // Nine entries have types 1 to 4: four from the loop and ids 20 to 24. Flags 2 and 4 each
    // remove two and together four, so they drop different entries. Mask bit 8 passes nothing by
    // itself; it narrows the others, with two for mask 9, none for 10 and one for 12, which add up
    // to the three of mask 15.
    const struct {
        std::initializer_list<double> args;
        double count;
    } cases[] = {
        {{7}, 9},    {{7, 0}, 9}, {{7, 1}, 9},  {{7, 4}, 7}, {{7, 2}, 7},
        {{7, 6}, 5}, {{15}, 3},   {{15, 4}, 2}, {{0}, 0},    {{8}, 0},
        {{10}, 0},   {{2}, 3},    {{9}, 2},     {{12}, 1},   {{7, -1}, 5},
    };
    for (const auto &c : cases) {
        calllog_sim_clear_log();
        EXPECT_EQ(one_result("GetNumCalls", c.args), c.count)
            << "mask " << *c.args.begin() << " args " << c.args.size();
        EXPECT_EQ(sim_stats().lock_count, 1u);
    }
    // Position 3 is the newest, so the walk ends at once and the older entries go uncounted.
    calllog_sim_clear_entry(3);
    EXPECT_EQ(one_result("GetNumCalls", {7}), 0) << "newest position empty";
}

TEST_F(Counters, NumCallsTodaySumsWhatTheFlagsLetThrough) {
    calllog_sim_set_today(1, 20, 300);
    // Flag 2 leaves out the 20 and flag 4 the 300, so both leave 1. Bits 1 and 8 change nothing,
    // and -1 has both deciding bits set.
    const struct {
        std::initializer_list<double> args;
        double sum;
    } cases[] = {
        {{0}, 321},  {{0, 0}, 321}, {{0, 1}, 321}, {{0, 2}, 301}, {{0, 4}, 21},
        {{0, 6}, 1}, {{0, 8}, 321}, {{0, 7}, 1},   {{0, -1}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(one_result("GetNumCallsToday", c.args), c.sum) << "args " << c.args.size();

    calllog_sim_clear_log();
    for (double arg : {-7.0, 2147483647.0, -2147483648.0})
        one_result("GetNumCallsToday", {arg});
    EXPECT_EQ(logged(SIM_OP_GET_CALLS_TODAY), (std::vector<int32_t>{-7, 2147483647, INT32_MIN}))
        << "the argument reaches the service unchanged";

    // The sum wraps in 32 bits: 2147483647 + 1 gives -2147483648, and below, twice 2147483647 plus
    // 2 is 4294967296, which gives 0.
    calllog_sim_set_today(2147483647, 1, 0);
    EXPECT_EQ(one_result("GetNumCallsToday", {0}), -2147483648.0);
    calllog_sim_set_today(2147483647, 2147483647, 2);
    EXPECT_EQ(one_result("GetNumCallsToday", {0}), 0);
    calllog_sim_set_today(-1, -1, -1);
    EXPECT_EQ(one_result("GetNumCallsToday", {0}), -3);
}

TEST_F(Counters, ClearListByTypeClearsInTypeOrder) {
    using Types = std::vector<int32_t>;
    // Bit 2 stands for two types, 2 and 3, so one bit can cause two service calls; bits from 8
    // upwards cause none.
    const struct {
        double bits;
        Types types;
    } cases[] = {
        {1, {1}},          {2, {2, 3}},        {4, {4}}, {3, {1, 2, 3}}, {6, {2, 3, 4}},
        {7, {1, 2, 3, 4}}, {-1, {1, 2, 3, 4}}, {8, {}},  {0, {}},        {16 + 32, {}},
    };
    for (const auto &c : cases) {
        calllog_sim_clear_log();
        EXPECT_EQ(call("ClearListByType", {c.bits}), 0);
        EXPECT_EQ(logged(SIM_OP_CLEAR_BY_TYPE), c.types) << "bits " << c.bits;
    }
}

TEST_F(Counters, ClearsEmptyTheListAndLeaveTheCache) {
    const CallLogEntry ring[] = {entry(4, 1), entry(3, 2), entry(2, 3), entry(1, 4)};
    testsupport::fill_ring(0, ring, 4);
    for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos)
        inBookCache[pos] = 1;
    EXPECT_EQ(call("ClearListByType", {2}), 0);
    // Queried without flag bit 1, because a query with it resets the cache slots that are checked
    // at the end.
    EXPECT_EQ(ids("GetAll", {7}), (std::vector<long long>{4, 1}));
    EXPECT_EQ(call("ClearList", {}), 0);
    EXPECT_EQ(logged(SIM_OP_CLEAR).size(), 1u);
    EXPECT_EQ(ids("GetAll", {7}), std::vector<long long>{});
    for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos)
        ASSERT_EQ(inBookCache[pos], 1) << pos;
}

TEST_F(Counters, OnlyZeroAndOneReachSetActive) {
    for (double v : {0.0, 1.0, 2.0, -1.0, 2147483647.0, -2147483648.0})
        EXPECT_EQ(call("SetActive", {v}), 0);
    // The other four values are dropped without an error or a service call.
    EXPECT_EQ(logged(SIM_OP_SET_ACTIVE), (std::vector<int32_t>{0, 1}));
}

TEST_F(Counters, ServiceValuesPassUnchanged) {
    // The smallest value is written as a subtraction because 2147483648 does not fit an int.
    for (int32_t v : {0, 1, -5, -2147483647 - 1}) {
        calllog_sim_set_active_value(v);
        EXPECT_EQ(one_result("GetActive", {}), v);
    }
    calllog_sim_set_indices(1000, -5);
    EXPECT_EQ(one_result("GetNewestIndex", {}), 1000);
    EXPECT_EQ(one_result("GetOldestIndex", {}), -5);
    // None of the three getters takes the lock.
    EXPECT_EQ(sim_stats().lock_count, 0u);
}

TEST_F(Counters, Port2IntNumber) {
    // The offsets differ by range: 0 to 3 add 1, 10 to 29 add 600 and 40 to 49 add 560, so 49
    // gives 609 and 10 gives 610. Fractions are cut towards zero, which makes -0.9 port 0. The
    // last two rows would hit ports 3 and 10 if the conversion wrapped.
    const struct {
        double port;
        double number; // 0: no result
    } cases[] = {
        {0, 1},
        {3, 4},
        {4, 50},
        {10, 610},
        {29, 629},
        {40, 600},
        {49, 609},
        {-1, 0},
        {5, 0},
        {9, 0},
        {30, 0},
        {39, 0},
        {50, 0},
        {255, 0},
        {-2147483648.0, 0},
        {2147483647.0, 0},
        {3.9, 4},
        {-0.9, 1},
        {4294967296.0 + 3, 0}, // beyond 32 bits: 2147483647
        {-4294967296.0 + 10, 0},
    };
    for (const auto &c : cases) {
        const int n = call("Port2IntNumber", {c.port});
        if (c.number == 0) {
            EXPECT_EQ(n, 0) << "port " << c.port;
        } else {
            ASSERT_EQ(n, 1) << "port " << c.port;
            EXPECT_EQ(lua_tonumber(L, 1), c.number) << "port " << c.port;
        }
    }
}

} // namespace
