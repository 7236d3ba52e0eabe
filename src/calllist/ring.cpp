#include "calllist/ring.h"

#include "calllog.h"

namespace callloglua {

void ring_walk(RingVisit visit, void *ctx) {
    int pos = call_log_get_newest_index();
    const int oldest = call_log_get_oldest_index();
    // A service that never reports a reachable oldest position still ends
    // after one pass; a position outside the ring counts as empty.
    for (int seen = 0; seen < kRingSize; ++seen) {
        if (pos < 0 || pos >= kRingSize)
            return;
        const CallLogEntry *entry = call_log_get_entry_by_pos_fast(pos);
        if (!entry || !visit(*entry, pos, ctx) || pos == oldest)
            return;
        pos = pos == 0 ? kRingSize - 1 : pos - 1;
    }
}

void ring_walk_locked(RingVisit visit, void *ctx) {
    call_log_lock();
    ring_walk(visit, ctx);
    call_log_unlock();
}

void ring_call_protected(lua_State *L, lua_CFunction body, void *ctx, int nresults) {
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, ctx);
    call_log_lock();
    const int status = lua_pcall(L, 1, nresults, 0);
    call_log_unlock();
    if (status != 0)
        lua_error(L);
}

} // namespace callloglua
