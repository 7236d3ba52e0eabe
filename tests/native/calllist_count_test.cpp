// GetNumCalls counts exactly the entries that GetAll returns, over many
// random rings: wrapped, with holes, odd positions, every kind of entry.
#include <stdint.h>

#include "calllist_fixture.h"

namespace {

// A small fixed generator, so that every host walks the same rings.
struct Rng {
    // Must start nonzero: shifts and xors of zero give zero for ever.
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // The result lies in 0 to n - 1, and n must not be zero.
    uint32_t below(uint32_t n) { return next() % n; }
    bool one_in(uint32_t n) { return below(n) == 0; }
};

CallLogEntry random_entry(Rng &rng, uint32_t id) {
    // Port 5 is listed twice to double its share; the entries are single bytes, so sizeof gives
    // their number.
    static const uint8_t ports[] = {0, 1, 4, 5, 5, 39, 40, 41, 45, 49, 50, 128, 255};
    static const char *const names[] = {"", "Anna", "anna", "Bert"};
    CallLogEntry e = testsupport::make_entry(id, rng.below(9), ports[rng.below(sizeof ports)],
                                             names[rng.below(4)], "0301");
    // Now and then a type from the whole 32-bit range replaces the usual 0 to 8.
    if (rng.one_in(20))
        e.call_type = rng.next();
    if (rng.one_in(20))
        e.port = static_cast<uint8_t>(rng.next());
    if (rng.one_in(2))
        testsupport::fill_field(e.path, sizeof e.path, "/data/tam/rec");
    return e;
}

void random_ring(Rng &rng) {
    calllog_sim_reset();
    // 400 is one past the last position; the walk below folds it to 0, but the simulator is told
    // the raw value.
    const int newest = rng.one_in(25) ? 400 : static_cast<int>(rng.below(400));
    const int n = static_cast<int>(rng.one_in(4) ? 400 : rng.below(401));
    // A hole ends every walk, so at most one, in a quarter of the rings.
    const int hole = rng.one_in(4) ? static_cast<int>(rng.below(401)) : -1;
    int pos = newest % CALL_LOG_RING_SIZE, oldest = pos;
    for (int i = 0; i < n; ++i) {
        // The hole is skipped but still counts as a step. With newest 0, n 3 and hole 1, entries
        // land at 0 and 398, 399 stays empty and oldest becomes 398.
        if (i != hole) {
            const CallLogEntry e = random_entry(rng, rng.next());
            calllog_sim_put_entry(pos, &e);
        }
        oldest = pos;
        pos = pos == 0 ? CALL_LOG_RING_SIZE - 1 : pos - 1;
    }
    // Sometimes the oldest index is out of range or unrelated to the entries written.
    if (rng.one_in(10))
        oldest = rng.one_in(2) ? 1000 : static_cast<int>(rng.below(400));
    calllog_sim_set_indices(newest, oldest);
}

int32_t random_bits(Rng &rng) {
    if (rng.one_in(10))
        return static_cast<int32_t>(rng.next());
    // 0 to 15 covers each combination of the four low bits.
    return static_cast<int32_t>(rng.below(16));
}

class CountProperty : public calllisttest::CallList {};

TEST_F(CountProperty, NumCallsEqualsTheLengthOfGetAll) {
    Rng rng{20130305u};
    int nonzero = 0;
    for (int ring = 0; ring < 300; ++ring) {
        random_ring(rng);
        for (int q = 0; q < 4; ++q) {
            const double mask = random_bits(rng);
            const double flags = random_bits(rng);
            // The first query of each ring leaves the flags out, to cover the default.
            const bool with_flags = q != 0;
            if (with_flags)
                call("GetAll", {mask, flags});
            else
                call("GetAll", {mask});
            // Read now, because the next call's result takes index 1.
            const size_t listed = lua_objlen(L, 1);
            if (with_flags)
                call("GetNumCalls", {mask, flags});
            else
                call("GetNumCalls", {mask});
            ASSERT_EQ(lua_tonumber(L, 1), static_cast<double>(listed))
                << "ring " << ring << " mask " << mask << " flags " << flags;
            nonzero += listed != 0;
        }
    }
    // Without this, rings that list nothing would pass as 0 == 0.
    EXPECT_GT(nonzero, 300) << "the rings should not be mostly empty";
}

} // namespace
