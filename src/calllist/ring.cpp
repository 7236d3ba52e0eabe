#include "calllist/ring.h"

#include <pthread.h>

extern "C" {
#include <lauxlib.h>
}

#include "calllog.h"

namespace callloglua {
namespace {

// The thread that holds the lock through the module, and how deeply its
// walks nest. Only the holder stores its own id, and clears it before it
// unlocks, so a thread that reads its own id back holds the lock; relaxed
// access is enough, the lock orders the rest. Only the holder touches the
// depth and the serial. No thread_local: the device's loader would have to
// provide the TLS runtime.
pthread_t g_holder = pthread_t();
int g_depth = 0;
uint64_t g_hold_serial = 0;

bool held_here() {
    return __atomic_load_n(&g_holder, __ATOMIC_RELAXED) == pthread_self();
}

void hold() {
    if (held_here()) {
        ++g_depth;
        return;
    }
    call_log_lock();
    __atomic_store_n(&g_holder, pthread_self(), __ATOMIC_RELAXED);
    g_depth = 1;
    ++g_hold_serial;
}

void release() {
    if (--g_depth > 0)
        return;
    __atomic_store_n(&g_holder, pthread_t(), __ATOMIC_RELAXED);
    call_log_unlock();
}

} // namespace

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
    hold();
    ring_walk(visit, ctx);
    release();
}

void ring_call_protected(lua_State *L, lua_CFunction body, void *ctx, int nresults) {
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, ctx);
    hold();
    const int status = lua_pcall(L, 1, nresults, 0);
    release();
    if (status != 0)
        lua_error(L);
}

void ring_refuse_under_lock(lua_State *L, const char *function) {
    if (held_here())
        luaL_error(L,
                   "%s refused: called from a hook or finalizer while a call-list query "
                   "holds the call-log lock",
                   function);
}

uint64_t ring_hold_serial() {
    return g_hold_serial;
}

} // namespace callloglua
