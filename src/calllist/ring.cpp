#include "calllist/ring.h"

#include <pthread.h>

extern "C" {
#include <lauxlib.h>
}

#include "calllog.h"
#include "module/protected.h"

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
    const int nargs = protected_push(L, body, 0, ctx);
    hold();
    const int status = protected_run(L, nargs, nresults);
    release();
    protected_rethrow(L, status);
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
