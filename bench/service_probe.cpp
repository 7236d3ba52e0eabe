// The service's functions that the module calls in the benchmark's cases,
// defined in front of the service's own (the program's libraries come
// before it in the lookup), and the plug-in's, wrapped in the module's
// pointers: each call counted apart as the service's (see marks_outside);
// the lock's also marks the time it is held.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "calllog.h"
#include "callloglua.h"
#include "qemu_marks.h"
#include "service_probe.h"

namespace bench {
namespace {

void *service(const char *name) {
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        fprintf(stderr, "bench: the service has no %s\n", name);
        abort();
    }
    return fn;
}

pb_is_name_in_book_fn g_is_name = nullptr;
pb_search_number_fn g_search = nullptr;
pb_free_buffer_fn g_free = nullptr;

int outside_is_name(int book, const char *name, int reserved) {
    marks_outside(1);
    const int r = g_is_name(book, name, reserved);
    marks_outside(-1);
    return r;
}

int outside_search(int *book, int *found, const char *number, char **name, int *extra) {
    marks_outside(1);
    const int r = g_search(book, found, number, name, extra);
    marks_outside(-1);
    return r;
}

int outside_free(void *buffer) {
    marks_outside(1);
    const int r = g_free(buffer);
    marks_outside(-1);
    return r;
}

// The module's pointer of that name, from its own file.
template <typename Fn> bool wrap(void *module, const char *name, Fn &saved, Fn wrapper) {
    Fn *slot = static_cast<Fn *>(dlsym(module, name));
    if (!slot || !*slot)
        return false;
    saved = *slot;
    *slot = wrapper;
    return true;
}

} // namespace

std::string wrap_plugin(const std::string &module_file) {
    void *module = dlopen(module_file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return "cannot find the loaded module " + module_file;
    const bool ok = wrap(module, "pbl_is_name_in_book", g_is_name, outside_is_name) &&
                    wrap(module, "pbl_search_number", g_search, outside_search) &&
                    wrap(module, "pbl_free_buffer", g_free, outside_free);
    dlclose(module);
    return ok ? "" : "the phonebook plug-in is not loaded (LD_LIBRARY_PATH)";
}

} // namespace bench

// params and args are lists in parentheses of their own: a pair more would
// make them expressions.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define BENCH_OUTSIDE(type, name, params, args)                                                    \
    extern "C" type name params {                                                                  \
        static type(*fn) params = nullptr;                                                         \
        if (!fn)                                                                                   \
            fn = reinterpret_cast<type(*) params>(bench::service(#name));                          \
        bench::marks_outside(1);                                                                   \
        type r = fn args;                                                                          \
        bench::marks_outside(-1);                                                                  \
        return r;                                                                                  \
    }
// NOLINTEND(bugprone-macro-parentheses)

BENCH_OUTSIDE(int, call_log_get_newest_index, (void), ())
BENCH_OUTSIDE(int, call_log_get_oldest_index, (void), ())
BENCH_OUTSIDE(CallLogEntry *, call_log_get_entry_by_pos_fast, (int pos), (pos))
BENCH_OUTSIDE(int, call_log_get_firstsave, (void), ())
BENCH_OUTSIDE(int, call_log_open_tam, (void), ())
BENCH_OUTSIDE(int, call_log_send_tam_msg, (int fd, TamMessage *msg), (fd, msg))
BENCH_OUTSIDE(int, call_log_recv_msg_from_tam, (int fd, TamMessage *msg), (fd, msg))

extern "C" int call_log_lock(void) {
    static int (*fn)(void) = nullptr;
    if (!fn)
        fn = reinterpret_cast<int (*)(void)>(bench::service("call_log_lock"));
    bench::marks_outside(1);
    const int r = fn();
    bench::marks_outside(-1);
    bench::marks_lock(1);
    return r;
}

extern "C" int call_log_unlock(void) {
    static int (*fn)(void) = nullptr;
    if (!fn)
        fn = reinterpret_cast<int (*)(void)>(bench::service("call_log_unlock"));
    bench::marks_lock(-1);
    bench::marks_outside(1);
    const int r = fn();
    bench::marks_outside(-1);
    return r;
}
