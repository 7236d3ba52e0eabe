// Shared pieces of the fuzz targets: reading the input, one Lua state with
// a switchable allocation limit, and the checks that the service is left
// clean after every call.
#ifndef CALLLOGLUA_FUZZ_SUPPORT_H
#define CALLLOGLUA_FUZZ_SUPPORT_H

#include <dlfcn.h>
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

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

#include "test_support.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

namespace fuzz {

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

// A folder of this process's own in $TMPDIR (else /tmp), removed with what
// it holds when the process exits: every start of a target makes one.
inline std::string scratch_dir(const char *name) {
    static std::string dir;
    const char *tmp = getenv("TMPDIR");
    dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr)
        abort();
    atexit([] { nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS); });
    return dir;
}

// The input as a stream of fields; past its end every read gives zeros.
// Multi-byte values are little-endian on every host, so a corpus file means
// the same thing on the device as on the build machine.
struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t pos;

    bool done() const { return pos >= size; }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    uint8_t u8_or(uint8_t fallback) { return pos < size ? data[pos++] : fallback; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
};

// A count or window argument: mostly small (negative ones included), some
// near the ring's size, and now and then any 32-bit value.
inline int32_t small_int(Bytes &in) {
    const uint8_t b = in.u8();
    if (b < 0xC0)
        return static_cast<int32_t>(b) - 8;
    if (b < 0xF0)
        return 380 + (b - 0xC0);
    return in.i32();
}

// Allocation limit of the one Lua state: when limited, every growing
// allocation after the first `left` ones fails.
struct AllocLimit {
    bool limited;
    long left;
};

inline AllocLimit &alloc_limit() {
    static AllocLimit limit = {false, 0};
    return limit;
}

inline void *limited_alloc(void *, void *ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    AllocLimit &limit = alloc_limit();
    if (limit.limited && (nsize > osize || !ptr)) {
        if (limit.left <= 0)
            return nullptr;
        --limit.left;
    }
    return realloc(ptr, nsize);
}

// Names and numbers the phonebook knows, so that inputs can reach hits.
constexpr const char *kPhonebook = "0\t0301234567\tAnna Alt\n"
                                   "0\t0407654321\tBernd Berg\n"
                                   "1\t0891112223\tCarla Cord\n"
                                   "0\t0555\t\n";

inline void write_phonebook() {
    testsupport::write_phonebook(kPhonebook);
}

// The segment's book word, as another process on the device would set it.
inline volatile callloglua::PhonebookShm *segment() {
    static volatile callloglua::PhonebookShm *shm = nullptr;
    if (!shm) {
        const int id = shmget(static_cast<key_t>(callloglua::kPhonebookShmKey),
                              callloglua::kPhonebookShmSize, 0);
        FUZZ_CHECK(id != -1);
        void *at = shmat(id, nullptr, 0);
        FUZZ_CHECK(at != reinterpret_cast<void *>(-1));
        shm = static_cast<volatile callloglua::PhonebookShm *>(at);
    }
    return shm;
}

inline void set_book(uint8_t selector) {
    static const uint32_t kBooks[] = {0, 1, 2, PHONEBOOK_ANY_BOOK};
    segment()->book = kBooks[selector % 4];
}

// One state for the whole run: the module attaches the segment each time it
// is opened and never detaches, so it is opened once.
inline lua_State *state() {
    static lua_State *L = nullptr;
    if (!L) {
        FUZZ_CHECK(calllog_sim_attach(nullptr) == 0);
        write_phonebook();
        L = lua_newstate(limited_alloc, nullptr);
        FUZZ_CHECK(L != nullptr);
        luaL_openlibs(L);
        lua_pushcfunction(L, luaopen_libcallloglua);
        lua_call(L, 0, 1);
        if (!lua_istable(L, -1)) {
            fprintf(stderr, "no phonebook segment: run under tests/isolate.sh\n");
            abort();
        }
        lua_settop(L, 0);
    }
    return L;
}

// Calls fn with the arguments pushed after it, under the allocation limit
// when one is set; returns the status and leaves the results (or the error)
// on the stack.
inline int call(lua_State *L, int base, bool limited) {
    const int nargs = lua_gettop(L) - base - 1;
    alloc_limit().limited = limited;
    const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    alloc_limit().limited = false;
    return status;
}

// Ends an input: an empty stack and no garbage, so that the input frees
// what it allocated (libFuzzer runs a leak check after any input that does
// not, which would dominate the run).
inline void finish(lua_State *L) {
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
}

inline PhonebookSimStats phonebook_stats() {
    return testsupport::pb_stats();
}

// Nothing held after a call, whichever way it ended: no lock, no
// descriptor, no name from the phonebook.
inline void check_released() {
    CallLogSimStats s;
    calllog_sim_get_stats(&s);
    FUZZ_CHECK(s.lock_depth == 0);
    FUZZ_CHECK(s.max_lock_depth <= 1);
    FUZZ_CHECK(s.double_locks == 0);
    FUZZ_CHECK(s.stray_unlocks == 0);
    FUZZ_CHECK(s.lock_count == s.unlock_count);
    FUZZ_CHECK(calllog_sim_open_descriptors() == 0);
    const PhonebookSimStats pb = phonebook_stats();
    FUZZ_CHECK(pb.outstanding == 0);
    FUZZ_CHECK(pb.bad_frees == 0);
}

// A string field of the table on top: its bytes, never longer than span
// and without a NUL inside. Sets *len; NULL when the key is absent.
inline const char *string_field(lua_State *L, const char *key, size_t span, size_t *len) {
    lua_getfield(L, -1, key);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
    }
    FUZZ_CHECK(lua_type(L, -1) == LUA_TSTRING);
    const char *s = lua_tolstring(L, -1, len);
    FUZZ_CHECK(*len <= span);
    FUZZ_CHECK(memchr(s, '\0', *len) == nullptr);
    lua_pop(L, 1); // the table still holds the string
    return s;
}

// An integer field of the table on top; FUZZ_CHECKs its presence.
inline long integer_field(lua_State *L, const char *key) {
    lua_getfield(L, -1, key);
    FUZZ_CHECK(lua_type(L, -1) == LUA_TNUMBER);
    const long v = static_cast<long>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return v;
}

inline bool has_field(lua_State *L, const char *key) {
    lua_getfield(L, -1, key);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return present;
}

inline int count_keys(lua_State *L, int idx) {
    if (idx < 0)
        idx = lua_gettop(L) + idx + 1;
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        ++n;
        lua_pop(L, 1);
    }
    return n;
}

// The bytes of a text field up to its NUL or its span's end.
inline size_t text_length(const char *text, size_t span) {
    const void *nul = memchr(text, '\0', span);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : span;
}

inline bool same_bytes(const char *a, size_t alen, const char *b, size_t blen) {
    return alen == blen && memcmp(a, b, alen) == 0;
}

} // namespace fuzz

#endif
