// The four queries: entry filter, ring walk, limits and GetAllSince's delta.
#include <vector>

#include "calllist_fixture.h"

namespace {

using calllisttest::entry;
using calllisttest::sim_stats;
using Ids = std::vector<long long>;

// Adds nothing to CallList. It names the suite and is the base on which Windows and Since build a
// ring of their own.
class Queries : public calllisttest::CallList {};

// Bit 8 switches the meaning of the low bits. Without it, 1, 2 and 4 select type 1, types 2 and 3,
// and type 4; with it, 1 selects type 5 and 4 selects type 6, while 2 selects nothing, so 10 gives
// an empty list. Higher bits are ignored: 7 + 16 + 64 acts as 7. -1 has bit 8 set and so acts as
// 15.
TEST_F(Queries, TypeMaskSelectsCallTypes) {
    std::vector<CallLogEntry> ring;
    // Types 0, 7 and 8 lie outside the selectable range and must stay out under every mask.
    for (uint32_t type = 0; type <= 8; ++type)
        ring.push_back(entry(100 + type, type));
    testsupport::fill_ring(50, ring.data(), static_cast<int>(ring.size()));
    const struct {
        double mask;
        Ids expected;
    } cases[] = {
        {0, {}},
        {8, {}},
        {10, {}},
        {1, {101}},
        {2, {102, 103}},
        {4, {104}},
        {7, {101, 102, 103, 104}},
        {9, {105}},
        {12, {106}},
        {15, {105, 106}},
        {7 + 16 + 64, {101, 102, 103, 104}},
        {-1, {105, 106}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids("GetAll", {c.mask}), c.expected) << "mask " << c.mask;
}

// Flag 2 drops an entry only if its port is 40 to 49 and it has a path, so id 2 (port 45, no path)
// and ids 3 and 4 (ports 39 and 50) stay. Flag 4 drops port 5 with or without a path, which
// removes ids 5 and 8. Flags 1 and 8 filter nothing.
TEST_F(Queries, FlagsLeaveOutMessagesAndPort5) {
    const CallLogEntry ring[] = {
        entry(1, 1, 45, "/rec/1"), entry(2, 1, 45),          entry(3, 1, 39, "/rec/3"),
        entry(4, 1, 50, "/rec/4"), entry(5, 1, 5),           entry(6, 1, 40, "/rec/6"),
        entry(7, 1, 49, "/rec/7"), entry(8, 1, 5, "/rec/8"), entry(9, 1, 4),
    };
    testsupport::fill_ring(3, ring, 9);
    const struct {
        double flags;
        Ids expected;
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {8, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {2, {2, 3, 4, 5, 8, 9}},
        {4, {1, 2, 3, 4, 6, 7, 9}},
        {6, {2, 3, 4, 9}},
        {-1, {2, 3, 4, 9}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids("GetAll", {7, c.flags}), c.expected) << "flags " << c.flags;
}

TEST_F(Queries, WalkEndsAtOldestOrAtAnEmptyPosition) {
    const CallLogEntry a = entry(1, 1), b = entry(2, 1), c = entry(3, 1);
    calllog_sim_put_entry(7, &a);
    calllog_sim_set_indices(7, 7);
    EXPECT_EQ(ids("GetAll", {7}), Ids({1}));
    calllog_sim_set_indices(8, 8);
    EXPECT_EQ(ids("GetAll", {7}), Ids{}) << "newest and oldest the same empty position";
    // Positions 7 and 6 are filled here, but the walk starts at 8 and an empty position ends it
    // rather than being stepped over.
    calllog_sim_put_entry(6, &b);
    calllog_sim_set_indices(8, 6);
    EXPECT_EQ(ids("GetAll", {7}), Ids{}) << "newest position empty";
    calllog_sim_put_entry(4, &c);
    // The walk reads 7 and 6, then stops at 5, so id 3 at position 4 is never reached although it
    // is the oldest.
    calllog_sim_set_indices(7, 4); // 5 is empty
    EXPECT_EQ(ids("GetAll", {7}), Ids({1, 2}));
}

TEST_F(Queries, WrappedRingIsWalkedAcrossZero) {
    for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos) {
        const CallLogEntry e = entry(static_cast<uint32_t>(pos), 1);
        calllog_sim_put_entry(pos, &e);
    }
    // The walk covers 2, 1, 0 and then 399 down to 250, 153 entries in all. Positions 3 to 249 are
    // filled too, so overrunning the oldest position would show up as extra ids.
    calllog_sim_set_indices(2, 250);
    Ids expected = {2, 1, 0};
    for (int pos = 399; pos >= 250; --pos)
        expected.push_back(pos);
    EXPECT_EQ(ids("GetAll", {7}), expected);
}

// The service's positions are not trusted: an oldest position the walk never
// meets still ends it after one pass, and a newest one outside the ring
// counts as empty.
TEST_F(Queries, PositionsFromTheServiceAreBounded) {
    for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos) {
        const CallLogEntry e = entry(static_cast<uint32_t>(pos), 1);
        calllog_sim_put_entry(pos, &e);
    }
    // The pass starts at 5 and goes down. Adding the ring size before the remainder keeps the
    // value from going negative: at i = 6, (5 - 6 + 400) % 400 is 399.
    Ids one_pass;
    for (int i = 0; i < CALL_LOG_RING_SIZE; ++i)
        one_pass.push_back((5 - i + CALL_LOG_RING_SIZE) % CALL_LOG_RING_SIZE);
    for (int oldest : {1000, -5, 400}) {
        calllog_sim_set_indices(5, oldest);
        // Clears the counters so that the fetches checked below belong to this one GetAll.
        calllog_sim_clear_log();
        EXPECT_EQ(ids("GetAll", {7}), one_pass) << "oldest " << oldest;
        EXPECT_EQ(sim_stats().entry_fetches, 400u) << "oldest " << oldest;
        call("GetNumCalls", {7});
        EXPECT_EQ(lua_tonumber(L, 1), 400) << "oldest " << oldest;
    }
    // The last value is written as a subtraction because 2147483648 does not fit in an int, so it
    // cannot simply be negated.
    for (int newest : {400, -1, 1000, -2147483647 - 1}) {
        calllog_sim_set_indices(newest, 0);
        EXPECT_EQ(ids("GetAll", {7}), Ids{}) << "newest " << newest;
        EXPECT_EQ(ids("GetFirstN", {10, 7}), Ids{}) << "newest " << newest;
        call("GetNumCalls", {7});
        EXPECT_EQ(lua_tonumber(L, 1), 0) << "newest " << newest;
    }
}

// firstsave is the second result even when the count is 0 or negative and no entry is stored. The
// lowest 32-bit value shows that it arrives as a signed number.
TEST_F(Queries, EveryQueryReturnsFirstsave) {
    const CallLogEntry e = entry(1, 1);
    testsupport::fill_ring(0, &e, 1);
    calllog_sim_set_firstsave(-2147483647 - 1);
    const struct {
        const char *fn;
        std::initializer_list<double> args;
        int results;
    } cases[] = {
        {"GetAll", {7}, 2},       {"GetAllSince", {7, 0, 0}, 3}, {"GetFirstN", {1, 7}, 2},
        {"GetFirstN", {0, 7}, 2}, {"GetRange", {0, 1, 7}, 2},    {"GetRange", {0, -1, 7}, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(call(c.fn, c.args), c.results) << c.fn;
        EXPECT_TRUE(lua_istable(L, 1)) << c.fn;
        EXPECT_EQ(lua_tonumber(L, 2), -2147483648.0) << c.fn;
    }
}

// A ring of 40 entries where every other one is rejected by mask 1; the
// passing ones have ids 1, 2, 3, ... from the newest.
class Windows : public Queries {
  protected:
    void SetUp() override {
        Queries::SetUp();
        std::vector<CallLogEntry> ring;
        // Each passing entry follows a rejected one, so the ring reads 1001, 1, 1002, 2 and so on
        // from the newest.
        for (uint32_t i = 1; i <= 20; ++i) {
            ring.push_back(entry(1000 + i, 4));
            ring.push_back(entry(i, 1));
        }
        testsupport::fill_ring(10, ring.data(), static_cast<int>(ring.size()));
    }
    static Ids run_of(long long first, long long last) {
        Ids v;
        for (long long i = first; i <= last; ++i)
            v.push_back(i);
        return v;
    }
};

TEST_F(Windows, FirstNStopsOnceTheCountIsStored) {
    calllog_sim_clear_log();
    EXPECT_EQ(ids("GetFirstN", {3, 1}), run_of(1, 3));
    // Three stored entries cost six fetches: 1001, 1, 1002, 2, 1003, 3.
    EXPECT_EQ(sim_stats().entry_fetches, 6u) << "the walk ends at the third stored entry";
    EXPECT_EQ(ids("GetFirstN", {25, 1}), run_of(1, 20)) << "the oldest position ends it";
}

// Only entries that pass the filter count towards the skip. Skipping 5 starts at id 6, whereas
// skipping five ring positions would start at id 3. A negative skip acts as 0.
TEST_F(Windows, RangeSkipsPassingEntries) {
    EXPECT_EQ(ids("GetRange", {5, 10, 1}), run_of(6, 15));
    EXPECT_EQ(ids("GetRange", {-3, 4, 1}), run_of(1, 4));
    EXPECT_EQ(ids("GetRange", {18, 10, 1}), run_of(19, 20));
    EXPECT_EQ(ids("GetRange", {20, 10, 1}), Ids{});
}

TEST_F(Windows, CountBelowOneTakesNoLockAndLeavesTheCache) {
    // 7 is a marker that no phonebook answer uses, so any reset or store by a query would be
    // visible. The last argument of each case asks for inBook, the flag under which the cache
    // matters.
    for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos)
        inBookCache[pos] = 7;
    const struct {
        const char *fn;
        std::initializer_list<double> args;
    } cases[] = {
        {"GetFirstN", {0, 1, 1}},
        {"GetFirstN", {-1, 1, 1}},
        {"GetFirstN", {-2147483648.0, 1, 1}},
        {"GetRange", {0, 0, 1, 1}},
        {"GetRange", {3, -5, 1, 1}},
    };
    for (const auto &c : cases) {
        calllog_sim_clear_log();
        EXPECT_EQ(call(c.fn, c.args), 2) << c.fn;
        EXPECT_EQ(lua_objlen(L, 1), 0u) << c.fn;
        EXPECT_EQ(sim_stats().lock_count, 0u) << c.fn;
        EXPECT_EQ(sim_stats().entry_fetches, 0u) << c.fn;
    }
    for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos)
        ASSERT_EQ(inBookCache[pos], 7) << pos;
}

TEST_F(Queries, LimitsOverAFullRing) {
    std::vector<CallLogEntry> ring;
    for (uint32_t i = 1; i <= CALL_LOG_RING_SIZE; ++i)
        ring.push_back(entry(i, 1));
    // Id 1 sits at position 123 and the ids rise as the walk goes down across zero, which puts id
    // 400 at position 124.
    testsupport::fill_ring(123, ring.data(), CALL_LOG_RING_SIZE);
    for (double count : {400.0, 401.0, 1e6, 2147483647.0}) {
        call("GetFirstN", {count, 1});
        EXPECT_EQ(lua_objlen(L, 1), 400u) << "count " << count;
    }
    // The stored number is what remains after the skip, capped by the count: 400 - 10 leaves 390
    // of the 1000 asked for. With skip 2147483647 and count 5 the sum exceeds a 32-bit int, and
    // the result must still be empty.
    const struct {
        double skip, count;
        size_t stored;
    } ranges[] = {
        {0, 2147483647.0, 400}, {10, 1000, 390},      {399, 5, 1},           {400, 5, 0},
        {1000, 5, 0},           {2147483647.0, 5, 0}, {-2147483648.0, 3, 3},
    };
    for (const auto &r : ranges) {
        call("GetRange", {r.skip, r.count, 1});
        EXPECT_EQ(lua_objlen(L, 1), r.stored) << "skip " << r.skip << " count " << r.count;
    }
    call("GetRange", {399, 5, 1});
    EXPECT_EQ(number(1, "id"), 400);
}

class Since : public Queries {
  protected:
    void SetUp() override {
        Queries::SetUp();
        // Newest first, with ids on both sides of the sign bit. The types are mixed, but mask 7
        // lets all of them pass.
        const CallLogEntry ring[] = {
            entry(0x80000001u, 1), entry(0x80000000u, 1), entry(0x7fffffffu, 1), entry(40, 4),
            entry(30, 1),          entry(20, 2),          entry(10, 1)};
        testsupport::fill_ring(1, ring, 7);
        calllog_sim_set_firstsave(5);
    }
    // GetAllSince(7, since, known): the ids, checking firstsave and the tag.
    Ids since(double since_id, double known, const char *tag) {
        // The results stay on the stack, so array_ids can still read the array at index 1 after
        // the other two are checked.
        EXPECT_EQ(call("GetAllSince", {7, since_id, known}), 3);
        EXPECT_EQ(lua_tonumber(L, 2), 5);
        EXPECT_STREQ(lua_tostring(L, 3), tag);
        return array_ids();
    }
};

TEST_F(Since, IdsCompareUnsigned) {
    // Ids are compared unsigned but reach Lua as signed 32-bit numbers, so 0x80000001 appears as
    // -2147483647.
    const Ids all = {0x80000001ll - 4294967296ll, -2147483648ll, 2147483647, 40, 30, 20, 10};
    EXPECT_EQ(since(-2147483647.0, 5, "delta"), Ids{}) << "0x80000001, the newest id";
    EXPECT_EQ(since(-2147483648.0, 5, "delta"), Ids(all.begin(), all.begin() + 1));
    EXPECT_EQ(since(2147483647, 5, "delta"), Ids(all.begin(), all.begin() + 2));
    EXPECT_EQ(since(25, 5, "delta"), Ids(all.begin(), all.begin() + 5));
    EXPECT_EQ(since(0, 5, "delta"), all);
    // -1 stands for 0xffffffff, which is above every id in the ring.
    EXPECT_EQ(since(-1, 5, "delta"), Ids{});
    // Keeping the low 32 bits instead would give other lists: 4294967295 would become 0xffffffff
    // and return nothing, and -4294967295 would become 1 and return everything.
    for (double beyond : {2147483648.0, 4294967295.0, -4294967295.0})
        EXPECT_EQ(since(beyond, 5, "delta"), Ids(all.begin(), all.begin() + 2))
            << beyond << " is taken as 2147483647";
}

TEST_F(Since, OtherFirstsaveGivesTheWholeList) {
    for (double flags : {0.0, 2.0, 6.0}) {
        const Ids whole = ids("GetAll", {7, flags});
        // The id given is the newest one, which would yield an empty delta if firstsave matched.
        // Since 4 differs from 5, the id is disregarded and the list equals GetAll with the same
        // flags.
        call("GetAllSince", {7, -2147483647.0, 4, flags});
        EXPECT_STREQ(lua_tostring(L, 3), "all");
        EXPECT_EQ(array_ids(), whole);
    }
    // The low 32 bits of this number are 5, the current firstsave, so a truncating comparison
    // would wrongly answer with a delta.
    EXPECT_EQ(since(-2147483647.0, 5 + 4294967296.0, "all"), ids("GetAll", {7}))
        << "not the low 32 bits";
}

// The id test comes before the entry filter.
TEST_F(Since, FirstOldEntryEndsTheWalkEvenWhenRejected) {
    const CallLogEntry ring[] = {entry(10, 1), entry(5, 4), entry(20, 1)};
    testsupport::fill_ring(300, ring, 3);
    // Id 10 is above 8 and is stored. Id 5 is not, so the walk ends there although mask 1 would
    // reject its type 4 anyway, and id 20 behind it is not reached.
    call("GetAllSince", {1, 8, 5});
    EXPECT_EQ(array_ids(), Ids({10}));
    // Now 5 is above 4, so the filter merely drops it and the walk goes on to 20.
    call("GetAllSince", {1, 4, 5});
    EXPECT_EQ(array_ids(), Ids({10, 20}));
}

} // namespace
