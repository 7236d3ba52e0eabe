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
    const pthread_t self = pthread_self();
    if (__atomic_load_n(&g_holder, __ATOMIC_RELAXED) == self) {
        ++g_depth;
        return;
    }
    call_log_lock();
    __atomic_store_n(&g_holder, self, __ATOMIC_RELAXED);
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

void ring_locked(void (*body)(void *ctx), void *ctx) {
    hold();
    body(ctx);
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

bool ring_held_here() {
    return held_here();
}

uint64_t ring_hold_serial() {
    return g_hold_serial;
}

} // namespace callloglua
