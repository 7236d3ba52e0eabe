// The call list's ring and the one place that takes the call-log lock.
#ifndef CALLLOGLUA_RING_H
#define CALLLOGLUA_RING_H

#include <stdint.h>

#include "records.h"

extern "C" {
#include <lua.h>
}

namespace callloglua {

constexpr int kRingSize = CALL_LOG_RING_SIZE;

// Called for each entry from the newest to the oldest; false ends the walk.
typedef bool (*RingVisit)(const CallLogEntry &entry, int pos, void *ctx);

// Walks the ring from the newest position down, wrapping 0 to 399, ending
// after the oldest position, at a position without an entry, at a position
// outside the ring, or after 400 positions. The caller holds the lock.
void ring_walk(RingVisit visit, void *ctx);

// ring_walk under the call-log lock, for visitors that never call Lua.
void ring_walk_locked(RingVisit visit, void *ctx);

// Runs body(L) with the light userdata ctx as its one argument under the
// call-log lock, in a protected call: the lock is released before any error
// goes on to the caller. Leaves body's nresults results on the stack.
void ring_call_protected(lua_State *L, lua_CFunction body, void *ctx, int nresults);

// The two above take the lock only in the outermost walk of a thread and
// release it only there: a hook or finalizer that runs inside a query and
// reads the ring runs under the query's lock.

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
