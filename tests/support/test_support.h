// Shared pieces of the native tests, the fuzz targets and the benchmark:
// Lua states, calling the module, a fresh device, record and reply
// builders, the display-text oracle. Through the CMake target test_support.
#ifndef CALLLOGLUA_TEST_SUPPORT_H
#define CALLLOGLUA_TEST_SUPPORT_H

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "calllog_sim.h"
#include "callloglua.h"
#include "module/phonebook_shm.h"
#include "phonebook_sim.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// The phonebook plug-in this run has, as its registration sets it: "normal",
// "nofree" or "none".
inline std::string phonebook_mode() {
    const char *m = getenv("CALLLOGLUA_TEST_PHONEBOOK");
    return m ? m : "normal";
}

// The phonebook segment's key, as the module has it; the value is the one
// the device's other phonebook users share.
constexpr key_t kSegmentKey = static_cast<key_t>(callloglua::kPhonebookShmKey);
static_assert(callloglua::kPhonebookShmKey == 0x70626420, "the segment's key");

// An allocator that fails the k-th allocation (counting from 1) and every
// one after it; fail_at 0 never fails. Frees and shrinks always succeed.
struct FailingAlloc {
    long fail_at = 0;
    long count = 0;
    long live = 0;
};

inline void *failing_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    FailingAlloc &a = *static_cast<FailingAlloc *>(ud);
    if (nsize == 0) {
        if (ptr)
            --a.live;
        free(ptr);
        return nullptr;
    }
    if (nsize > osize || !ptr) {
        ++a.count;
        if (a.fail_at != 0 && a.count >= a.fail_at)
            return nullptr;
    }
    void *p = realloc(ptr, nsize);
    if (p && !ptr)
        ++a.live;
    return p;
}

inline lua_State *new_state(FailingAlloc *alloc = nullptr) {
    lua_State *L = alloc ? lua_newstate(failing_alloc, alloc) : luaL_newstate();
    luaL_openlibs(L);
    return L;
}

// Opens the module (linked in) as require would; leaves nothing on the stack.
inline int open_module(lua_State *L) {
    lua_pushcfunction(L, luaopen_libcallloglua);
    lua_call(L, 0, 1);
    const int is_table = lua_istable(L, -1);
    lua_pop(L, 1);
    return is_table;
}

// Pushes callloglua.<name> (nil when it has none).
inline void push_module_function(lua_State *L, const char *name) {
    lua_getglobal(L, "callloglua");
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
}

// callloglua.<fn>(args...) on an empty stack, the arguments as Lua numbers,
// so that values beyond 32 bits reach the module as a script gives them.
// The results (or the error message) stay on the stack; lua_pcall's status.
inline int call_module(lua_State *L, const char *fn, const double *args, size_t n) {
    lua_settop(L, 0);
    push_module_function(L, fn);
    for (size_t i = 0; i < n; ++i)
        lua_pushnumber(L, args[i]);
    return lua_pcall(L, static_cast<int>(n), LUA_MULTRET, 0);
}
inline int call_module(lua_State *L, const char *fn, std::initializer_list<double> args) {
    return call_module(L, fn, args.begin(), args.size());
}
inline int call_module(lua_State *L, const char *fn, const std::vector<int32_t> &args) {
    std::vector<double> numbers(args.begin(), args.end());
    return call_module(L, fn, numbers.data(), numbers.size());
}

// Runs a chunk; returns its error message, or "" on success.
inline const char *run(lua_State *L, const char *chunk) {
    if (luaL_dostring(L, chunk) != 0) {
        const char *msg = lua_tostring(L, -1);
        return msg ? msg : "(error)";
    }
    return "";
}

inline void fill_field(char *dst, size_t span, const char *src) {
    memset(dst, 0, span);
    strncpy(dst, src, span - 1);
}

inline CallLogEntry make_entry(uint32_t id, uint32_t call_type, uint8_t port, const char *name,
                               const char *number) {
    CallLogEntry e;
    memset(&e, 0, sizeof e);
    e.id = id;
    e.call_type = call_type;
    e.port = port;
    fill_field(e.name, sizeof e.name, name);
    fill_field(e.number, sizeof e.number, number);
    return e;
}

inline TamCall make_message(uint8_t index, uint32_t tam, const char *number, const char *path) {
    TamCall c;
    memset(&c, 0, sizeof c);
    c.index = index;
    c.tam = tam;
    fill_field(c.number, sizeof c.number, number);
    fill_field(c.path, sizeof c.path, path);
    return c;
}

// Fills positions newest, newest-1, ... (wrapping) with the given entries and
// sets the indices to match.
inline void fill_ring(int newest, const CallLogEntry *entries, int n) {
    int pos = newest;
    int oldest = newest;
    for (int i = 0; i < n; ++i) {
        calllog_sim_put_entry(pos, &entries[i]);
        oldest = pos;
        pos = pos == 0 ? CALL_LOG_RING_SIZE - 1 : pos - 1;
    }
    calllog_sim_set_indices(newest, oldest);
}

inline CallLogSimStats sim_stats() {
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    return st;
}

// First arguments of the service calls that the stand-in logged with op.
inline std::vector<int32_t> logged(CallLogSimOp op) {
    std::vector<int32_t> args;
    for (int i = 0; i < calllog_sim_log_count(); ++i) {
        CallLogSimCall c;
        if (calllog_sim_log_get(i, &c) == 0 && c.op == op)
            args.push_back(c.a[0]);
    }
    return args;
}

// Sets the book word of the segment that open_module attached; false when
// there is none.
inline bool set_book_word(uint32_t book) {
    const int id = shmget(kSegmentKey, 8, 0);
    if (id == -1)
        return false;
    void *words = shmat(id, nullptr, 0);
    if (words == reinterpret_cast<void *>(-1))
        return false;
    static_cast<uint32_t *>(words)[1] = book;
    shmdt(words);
    return true;
}

// The phonebook plug-in's control functions, when it is loaded.
template <typename F> F pb_fn(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

inline PhonebookSimStats pb_stats() {
    PhonebookSimStats s;
    memset(&s, 0, sizeof s);
    if (auto fn = pb_fn<void (*)(PhonebookSimStats *)>("pb_sim_get_stats"))
        fn(&s);
    return s;
}

inline void pb_reset_stats() {
    if (auto fn = pb_fn<void (*)()>("pb_sim_reset_stats"))
        fn();
}

// A reply of the answering-machine service: type, and result for the final
// replies.
inline TamMessage reply(int32_t type, int32_t result = 0) {
    TamMessage m;
    memset(&m, 0, sizeof m);
    m.type = type;
    m.body.result = result;
    return m;
}

// The TAM_MSG_CALL reply of message index of machine tam.
inline TamMessage call_reply(uint8_t index, uint32_t tam = 1, const char *number = "0301",
                             const char *path = "/rec") {
    TamMessage m = reply(TAM_MSG_CALL);
    m.body.call = make_message(index, tam, number, path);
    return m;
}

// A length's display text as the device computes it, the oracle of the
// module's own writer: rounded up to whole minutes in unsigned 32-bit
// arithmetic (the 16 counts from 2^32 - 16 on wrap), then "%d:%02d" of
// hours and minutes, cut to 8 characters.
inline std::string device_duration_text(uint32_t seconds) {
    uint32_t s = seconds;
    if (s != 0)
        s = (s / 60 + 1) * 60;
    const uint32_t hours = s / 3600;
    char b[32];
    snprintf(b, sizeof b, "%d:%02d", static_cast<int>(hours),
             static_cast<int>((s - hours * 3600) / 60));
    return std::string(b).substr(0, 8);
}

// Sets the device's phonebook ("book\tnumber\tname" lines) and reloads it.
inline void write_phonebook(const std::string &text) {
    auto put = [](FILE *f, void *t) {
        const std::string &all = *static_cast<const std::string *>(t);
        return fwrite(all.data(), 1, all.size(), f) != all.size() ? 1 : 0;
    };
    if (calllog_sim_write_phonebook(put, const_cast<std::string *>(&text), nullptr, 0) != 0)
        return;
    if (auto fn = pb_fn<void (*)()>("pb_sim_reload"))
        fn();
}

// A fresh device, as most tests start: this process attached to its state
// file, the device emptied, an empty phonebook. False when the file cannot
// be attached.
inline bool fresh_device() {
    if (calllog_sim_attach(nullptr) != 0)
        return false;
    calllog_sim_reset();
    write_phonebook("");
    return true;
}

// The fixture most module tests start from: a fresh device, a Lua state
// with the module opened, book word 0, the plug-in's counts at 0. nullptr
// when the device or the module cannot be had.
inline lua_State *module_on_fresh_device() {
    if (!fresh_device())
        return nullptr;
    lua_State *L = new_state();
    if (!open_module(L) || !set_book_word(0)) {
        lua_close(L);
        return nullptr;
    }
    pb_reset_stats();
    return L;
}

} // namespace testsupport

#endif
