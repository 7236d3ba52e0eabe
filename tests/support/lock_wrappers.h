// For a test program that watches the module's call-log lock: the
// program's own call_log_lock and call_log_unlock, which the module binds
// to before the stand-in's, count the holds in lock_held() and pass each
// call on. Included by one source file of the program; next_symbol lets it
// wrap further service calls the same way.
#ifndef CALLLOGLUA_LOCK_WRAPPERS_H
#define CALLLOGLUA_LOCK_WRAPPERS_H

#include <dlfcn.h>

namespace testsupport {

template <typename F> F next_symbol(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The lock as this process took it, seen through the wrappers.
inline int &lock_held() {
    static int held = 0;
    return held;
}

} // namespace testsupport

extern "C" int call_log_lock(void) {
    static auto real = testsupport::next_symbol<int (*)()>("call_log_lock");
    const int r = real();
    testsupport::lock_held() += r == 0;
    return r;
}

extern "C" int call_log_unlock(void) {
    static auto real = testsupport::next_symbol<int (*)()>("call_log_unlock");
    const int r = real();
    testsupport::lock_held() -= r == 0;
    return r;
}

#endif
