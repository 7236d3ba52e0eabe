// The call list's ring and the one place that takes the call-log lock.
#ifndef CALLLOGLUA_RING_H
#define CALLLOGLUA_RING_H

#include <stdint.h>

#include "calllog.h"
#include "records.h"

extern "C" {
#include <lua.h>
}

namespace callloglua {

constexpr int kRingSize = CALL_LOG_RING_SIZE;

// A walk over the ring from the newest position down, wrapping 0 to 399,
// ending after the oldest position, at a position without an entry, at a
// position outside the ring, or after 400 positions. The caller holds the
// lock for the whole walk. Shaped for speed: the positions are walked as at
// most two runs down without a wrap (newest to 0, then 399 to oldest), so a
// step is a decrement and one compare; every walk of every query and of
// every message's name takes them. A walk that only tests most entries
// loops over the runs itself: from next down to low, then again after each
// ring_wrap that returns true.
struct RingCursor {
    int next; // the position to fetch next
    int low;  // the lowest position of the current run
    int wrap; // the lowest position of the run from 399 down, or -1: none
    int pos;  // the position of the entry ring_next gave last
};

inline RingCursor ring_start() {
    RingCursor c;
    c.next = call_log_get_newest_index();
    const int oldest = call_log_get_oldest_index();
    c.pos = -1;
    c.wrap = -1;
    if (c.next < 0 || c.next >= kRingSize) {
        c.next = -1; // a position outside the ring counts as empty
        c.low = 0;
    } else if (oldest >= 0 && oldest <= c.next) {
        c.low = oldest;
    } else {
        c.low = 0;
        // Never met (outside the ring): one pass of all 400 positions.
        const int end = oldest >= 0 && oldest < kRingSize ? oldest : c.next + 1;
        if (end < kRingSize)
            c.wrap = end;
    }
    return c;
}

// At the end of a run: goes on with the run from 399 down, if there is one.
inline bool ring_wrap(RingCursor &c) {
    if (c.wrap < 0)
        return false;
    c.next = kRingSize - 1;
    c.low = c.wrap;
    c.wrap = -1;
    return true;
}

// The next entry of the walk (its position in c.pos), or NULL at its end.
inline const CallLogEntry *ring_next(RingCursor &c) {
    if (__builtin_expect(c.next < c.low, 0) && !ring_wrap(c))
        return nullptr;
    const CallLogEntry *entry = call_log_get_entry_by_pos_fast(c.next);
    if (!entry)
        return nullptr;
    c.pos = c.next--;
    return entry;
}

// These two take the lock only in the outermost walk of a thread and
// release it only there: a hook or finalizer that runs inside a query and
// reads the ring runs under the query's lock.

// Runs body(ctx) under the call-log lock, for bodies that never call Lua.
void ring_locked(void (*body)(void *ctx), void *ctx);

// Runs body(L) with the light userdata ctx as its one argument under the
// call-log lock, in a protected call: the lock is released before any error
// goes on to the caller. Leaves body's nresults results on the stack.
void ring_call_protected(lua_State *L, lua_CFunction body, void *ctx, int nresults);

// Raises a Lua error when the calling thread holds the lock, for every
// function that would reach the service for anything but the ring: called
// from a hook or finalizer inside a query, it must not ask the service
// while the lock is held.
void ring_refuse_under_lock(lua_State *L, const char *function);

// Tells holds of the lock apart: changes each time a thread takes it. Read
// only while holding it.
uint64_t ring_hold_serial();

} // namespace callloglua

#endif
