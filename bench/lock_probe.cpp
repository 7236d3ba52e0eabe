/*
 * Stands in front of the service's lock functions and, while pausing is on, flips callgrind's
 * collection as the outermost hold begins and ends.
 */
#include "lock_probe.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <valgrind/callgrind.h>

#include "calllog.h"

namespace bench {
namespace {

typedef int (*LockFn)(void);

bool g_pause = false;
int g_depth = 0;

LockFn service(LockFn &fn, const char *name) {
    if (!fn) {
        // RTLD_NEXT looks past this binary's own definition, which would otherwise call itself
        // without end.
        fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, name));
        if (!fn) {
            fprintf(stderr, "bench: the service has no %s\n", name);
            abort();
        }
    }
    // cppcheck takes the function pointer for an integer.
    // cppcheck-suppress CastIntegerToAddressAtReturn
    return fn;
}

} // namespace

void lock_probe_pause_collection(bool on) {
    g_pause = on;
}

} // namespace bench

extern "C" int call_log_lock(void) {
    static bench::LockFn fn = nullptr;
    const int r = bench::service(fn, "call_log_lock")();
    // The macro flips collection rather than setting it, so only the outermost pair may reach it:
    // lock, lock, unlock, unlock takes the depth through 1, 2, 1, 0 and flips twice.
    if (bench::g_pause && bench::g_depth++ == 0)
        CALLGRIND_TOGGLE_COLLECT;
    return r;
}

extern "C" int call_log_unlock(void) {
    static bench::LockFn fn = nullptr;
    if (bench::g_pause && --bench::g_depth == 0)
        CALLGRIND_TOGGLE_COLLECT;
    return bench::service(fn, "call_log_unlock")();
}
