// Every function a script or native code can call, with the k-th allocation
// of the call failing for every k up to the first run that needs no failure,
// over a full ring and a list of messages, and with failing exchanges. After
// each run: the error or the result reached the caller, the call-log lock is
// free, no descriptor is open, the stack is balanced and the heap outside Lua
// holds nothing more than before.
#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

// --- heap outside Lua ---------------------------------------------------------
// Live bytes of the whole process, as malloc_usable_size counts them. Under
// ASan its allocator counts; otherwise this binary interposes malloc.
#if defined(__SANITIZE_ADDRESS__)
#define FAULT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner test sits on its own line because a compiler without __has_feature could not parse it
// inside a larger condition.
#define FAULT_TEST_ASAN 1
#endif
#endif

#if defined(FAULT_TEST_ASAN)
// Declared by hand, so no sanitizer header is needed. In this build malloc stays with ASan, and
// none of the replacements below are compiled.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);

static long heap_live() {
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
}
#else
extern "C" {
// glibc's own entry points. The replacements below must go through these, since calling malloc
// from malloc would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

// Zero-initialised before any code runs, so allocations made ahead of main are counted too.
// Callers compare differences, not the absolute value. Updates are atomic because any thread may
// allocate.
static long g_heap_live;

// Adds the usable size rather than the requested one, because free is given only a pointer and
// must be able to subtract the same figure. A request for 20 bytes backed by 24 usable ones adds
// 24 here and takes 24 off in uncount.
static void *counted(void *p) {
    if (p)
        __atomic_add_fetch(&g_heap_live, static_cast<long>(malloc_usable_size(p)),
                           __ATOMIC_RELAXED);
    return p;
}

static void uncount(void *p) {
    if (p)
        __atomic_sub_fetch(&g_heap_live, static_cast<long>(malloc_usable_size(p)),
                           __ATOMIC_RELAXED);
}

extern "C" {
void *malloc(size_t n) noexcept {
    return counted(__libc_malloc(n));
}
void *calloc(size_t n, size_t size) noexcept {
    return counted(__libc_calloc(n, size));
}
// The old size is read first, as p may be gone after the call. Growing a block from 24 to 40
// usable bytes gives -24 and +40, so +16. If the call fails with n above 0, p is still alive and
// the count stays as it was.
void *realloc(void *p, size_t n) noexcept {
    const long before = p ? static_cast<long>(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, n);
    if (q || n == 0) // realloc(p, 0) frees p
        __atomic_sub_fetch(&g_heap_live, before, __ATOMIC_RELAXED);
    return counted(q);
}
// Uncounted before the release, because the size of a freed block can no longer be read.
void free(void *p) noexcept {
    uncount(p);
    __libc_free(p);
}
// The aligned variants are replaced as well, since their blocks come back through free, which
// would otherwise subtract bytes that were not added.
void *memalign(size_t alignment, size_t n) noexcept {
    return counted(__libc_memalign(alignment, n));
}
void *aligned_alloc(size_t alignment, size_t n) noexcept {
    return counted(__libc_memalign(alignment, n));
}
// Reports failure by its return value and leaves *out untouched then, as POSIX callers expect.
int posix_memalign(void **out, size_t alignment, size_t n) noexcept {
    void *p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = counted(p);
    return 0;
}
}

static long heap_live() {
    return __atomic_load_n(&g_heap_live, __ATOMIC_RELAXED);
}
#endif

namespace {

// FailingAlloc, with the bytes Lua holds counted in the unit of heap_live.
struct LuaAlloc {
    // Handed to failing_alloc by address; run sets its count and fail_at around the call under
    // test.
    testsupport::FailingAlloc fail;
    long bytes;
};

// Follows Lua's allocator contract: nsize 0 frees, and a null result for any other size means
// failure with the old block still valid. So a failed call leaves bytes unchanged, while a
// successful resize adds only the difference. The old size has to be taken before failing_alloc
// can release the block.
void *lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    LuaAlloc &a = *static_cast<LuaAlloc *>(ud);
    const long before = ptr ? static_cast<long>(malloc_usable_size(ptr)) : 0;
    void *p = testsupport::failing_alloc(&a.fail, ptr, osize, nsize);
    if (nsize == 0)
        a.bytes -= before;
    else if (p)
        a.bytes += static_cast<long>(malloc_usable_size(p)) - before;
    return p;
}

// Taking Lua's share off keeps garbage that is merely waiting for collection from looking like a
// leak. What remains is memory the functions under test or their callees took directly.
long heap_outside_lua(const LuaAlloc &a) {
    return heap_live() - a.bytes;
}

// --- the device -----------------------------------------------------------------
constexpr int kEntries = CALL_LOG_RING_SIZE;
constexpr int kMessages = 20;
constexpr int kFirstsave = 77;
// Thirteen names against the 50 numbers of entry_number, so the same name turns up with different
// numbers. Index 0 is the empty name.
const char *const kNames[] = {"",          "Caller 1",  "Caller 2", "Caller 3", "Caller 4",
                              "Caller 5",  "Caller 6",  "Caller 7", "Caller 8", "Caller 9",
                              "Caller 10", "Caller 11", "Caller 12"};

// Numbers repeat every 50 entries: entries 3 and 53 both get 0301234003.
std::string entry_number(int i) {
    char text[16];
    snprintf(text, sizeof text, "0301234%03d", i % 50);
    return text;
}

// True for entries 0, 4, ... 76, which stand for messages 0 to 19. Entry 80 would be message 20
// and is refused.
bool is_message_entry(int i) {
    return i % 4 == 0 && i / 4 < kMessages;
}

std::string message_path(int j) {
    char text[32];
    snprintf(text, sizeof text, "/rec/msg-%02d", j);
    return text;
}

// Repeated names (one empty), ten dates, thirty lengths; the entries of the
// messages j = 0, 4, 8, ... carry their path and number on port 40.
void seed_ring() {
    // The first argument of make_entry falls from kEntries to 1 as i rises. The cycles have
    // different lengths (13 names, 50 numbers, 30 durations, 10 dates), so entries agree in some
    // fields and differ in others.
    std::vector<CallLogEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
        const bool message = is_message_entry(i);
        CallLogEntry e =
            testsupport::make_entry(static_cast<uint32_t>(kEntries - i), 1 + i % 4,
                                    message ? 40 : i % 4, kNames[i % 13], entry_number(i).c_str());
        if (message)
            testsupport::fill_field(e.path, sizeof e.path, message_path(i / 4).c_str());
        e.chargeunits = static_cast<uint16_t>(i % 5);
        e.duration = static_cast<uint32_t>(i % 30 * 61);
        e.date = 1700000000 + i % 10 * 3600;
        e.msn_type = static_cast<uint32_t>(i % 5);
        testsupport::fill_field(e.msn, sizeof e.msn, "123456");
        testsupport::fill_field(e.msn_name, sizeof e.msn_name, "Office");
        testsupport::fill_field(e.port_name, sizeof e.port_name, "Line 1");
        testsupport::fill_field(e.number_type, sizeof e.number_type, "home");
        entries.push_back(e);
    }
    testsupport::fill_ring(150, entries.data(), kEntries);
}

// Message j: found in the call list, in the phonebook (also with "**"), or
// nowhere.
TamCall message(int j) {
    // Yields 5550001 to 5550006, exactly the numbers in kPhonebook; a change to one needs a change
    // to the other.
    const std::string pb = "555000" + std::to_string(j % 6 + 1);
    std::string number, path;
    switch (j % 4) {
    case 0:
        // Message j belongs to ring entry 4 * j, as in seed_ring. Message 4 takes the number of
        // entry 16, 0301234016, and the path /rec/msg-04, so both match that entry.
        number = entry_number(4 * j);
        path = message_path(j);
        break;
    case 1:
        number = pb;
        path = "/rec/pb";
        break;
    case 2:
        // Message 2 becomes "**5550003": the phonebook holds the number only without the prefix.
        number = "**" + pb;
        path = "/rec/any";
        break;
    default:
        // Neither the ring nor kPhonebook contains a number starting with 03999999, so both
        // lookups come up empty.
        number = "03999999" + std::to_string(j);
        path = "/rec/none";
        break;
    }
    TamCall c = testsupport::make_message(static_cast<uint8_t>(j + 1), static_cast<uint32_t>(j % 2),
                                          number.c_str(), path.c_str());
    c.day = 12;
    c.month = 3;
    c.year = 24;
    c.hour = static_cast<uint8_t>(j % 24);
    c.minute = 30;
    testsupport::fill_field(c.called_pty, sizeof c.called_pty, "Office");
    return c;
}

void seed_messages() {
    calllog_sim_clear_messages();
    for (int j = 0; j < kMessages; ++j) {
        const TamCall c = message(j);
        calllog_sim_add_message(&c);
    }
}

// The reset comes first so that it cannot undo the seeding after it. The phonebook is not part of
// this; the test writes it once.
void seed_device() {
    calllog_sim_reset();
    seed_ring();
    seed_messages();
    calllog_sim_set_firstsave(kFirstsave);
    calllog_sim_set_active_value(1);
    calllog_sim_set_today(3, 4, 5);
}

// Tab-separated lines with the number in the second field. The numbers must cover those that
// message builds.
const char kPhonebook[] = "0\t5550001\tCaller 1\n"
                          "0\t5550002\tCaller 2\n"
                          "0\t5550003\tCaller 3\n"
                          "0\t5550004\tCaller 4\n"
                          "1\t5550005\tCaller 5\n"
                          "1\t5550006\tSomeone else\n";

// --- the functions ----------------------------------------------------------------
// The messages of the service, as native code would hold them.
const TamCall *name_step_messages() {
    // Filled on the first call and kept in static storage, so the pointers stay valid for later
    // runs. No Lua function is called while filling, so a Lua error cannot jump out and leave the
    // array half built.
    static TamCall messages[kMessages];
    static bool ready = false;
    for (int j = 0; !ready && j < kMessages; ++j)
        messages[j] = message(j);
    ready = true;
    return messages;
}

// The name step over every message, each on a table of its own.
int name_step(lua_State *L) {
    const TamCall *messages = name_step_messages();
    lua_createtable(L, 0, 0);
    for (int j = 0; j < kMessages; ++j) {
        lua_createtable(L, 0, 0);
        // The name step must leave the stack as it found it, with the message's table on top, or
        // the lua_rawseti below would store the wrong value. The error raised here reaches run as
        // an error without a failed allocation, and is reported.
        const int top = lua_gettop(L);
        add_tam_call_name_from_call_log(L, &messages[j], 1);
        if (lua_gettop(L) != top)
            return luaL_error(L, "name step left %d values", lua_gettop(L) - top);
        lua_rawseti(L, -2, j + 1);
    }
    return 1;
}

// Bits, so that a target can carry both, as ClearTam does.
enum Traits : unsigned {
    kMutates = 1,  // changes the device: seeded again before each run
    kExchange = 2, // runs an answering-machine exchange
};

struct Target {
    const char *name;
    lua_CFunction native; // nullptr: the function of the module table
    // Pushed as integers in this order before the call.
    std::vector<int> args;
    unsigned traits;
    int replies; // replies of its exchange: the messages and the final one
    int length;  // of the array it returns without faults; -1: no array
};

// The expected lengths rest on the seeded device. GetRange starts at 5 and asks for 400, so it
// gets the kEntries - 5 that are left. GetTamCallsRange returns 10 of the messages, yet its
// exchange still has kMessages + 1 replies. The p entries are called by pointer instead of through
// the module table.
const std::vector<Target> &targets() {
    static const std::vector<Target> all = {
        {"GetAll", nullptr, {7, 1}, 0, 0, kEntries},
        {"GetAllSince", nullptr, {7, 0, kFirstsave, 1}, 0, 0, kEntries},
        {"GetFirstN", nullptr, {400, 7, 1}, 0, 0, kEntries},
        {"GetRange", nullptr, {5, 400, 7, 1}, 0, 0, kEntries - 5},
        {"GetOldestIndex", nullptr, {}, 0, 0, -1},
        {"GetNewestIndex", nullptr, {}, 0, 0, -1},
        {"GetNumCalls", nullptr, {7, 1}, 0, 0, -1},
        {"GetNumCallsToday", nullptr, {0, 1}, 0, 0, -1},
        {"ClearList", nullptr, {}, kMutates, 0, -1},
        {"ClearListByType", nullptr, {7}, kMutates, 0, -1},
        {"GetActive", nullptr, {}, 0, 0, -1},
        {"SetActive", nullptr, {1}, 0, 0, -1},
        {"Port2IntNumber", nullptr, {40}, 0, 0, -1},
        {"GetTamCalls", nullptr, {-1}, kExchange, kMessages + 1, kMessages},
        {"GetTamCallsRange", nullptr, {-1, 2, 10}, kExchange, kMessages + 1, 10},
        {"DeleteTamCall", nullptr, {0, 1}, kMutates, 0, -1},
        {"SetFlagOnTamCall", nullptr, {0, 1, 1}, 0, 0, -1},
        {"ClearTam", nullptr, {-1}, kMutates | kExchange, 1, -1},
        {"pGetTamCalls", pGetTamCalls, {-1}, kExchange, kMessages + 1, kMessages},
        {"pGetTamCallsRange", pGetTamCallsRange, {-1, 2, 10}, kExchange, kMessages + 1, 10},
        {"pClearTam", pClearTam, {-1}, kMutates | kExchange, 1, -1},
        {"pDeleteTamCall", pDeleteTamCall, {0, 1}, kMutates, 0, -1},
        {"pSetFlagOnTamCall", pSetFlagOnTamCall, {0, 1, 1}, 0, 0, -1},
        {"add_tam_call_name_from_call_log", name_step, {}, 0, 0, kMessages},
    };
    return all;
}

// Service faults an exchange runs under.
struct Faults {
    // Nonzero open or send makes that step fail. recv_after is the number of replies that arrive
    // before receiving fails, and -1 means no such failure.
    int open, send, recv_after;
};

std::string describe(const Faults &f) {
    if (f.open)
        return "open fails";
    if (f.send)
        return "send fails";
    if (f.recv_after >= 0)
        return "receive fails after " + std::to_string(f.recv_after);
    return "no service fault";
}

// GetTamCalls, with 21 replies, gets 24 cases: no fault, open, send, and a receive failure after 0
// to 20 replies. A target without an exchange gets just the first.
std::vector<Faults> fault_cases(const Target &t) {
    std::vector<Faults> cases = {{0, 0, -1}};
    if (!(t.traits & kExchange))
        return cases;
    cases.push_back({1, 0, -1});
    cases.push_back({0, 1, -1});
    for (int k = 0; k < t.replies; ++k)
        cases.push_back({0, 0, k});
    return cases;
}

// With 21 replies, a failure after 20 still loses the final one and so fails the exchange; after
// 21 nothing would be missing.
bool exchange_fails(const Target &t, const Faults &f) {
    return f.open || f.send || (f.recv_after >= 0 && f.recv_after < t.replies);
}

// --- one run ----------------------------------------------------------------------
// Calls the function directly from a protected C function, so that values it
// leaves below its results show up: beneath them there may be no more than
// its arguments.
lua_CFunction g_fn;
// Globals, because a plain lua_CFunction has no other way to receive g_fn or hand back the
// verdict.
bool g_balanced;

int probe(lua_State *L) {
    const int base = lua_gettop(L);
    const int n = g_fn(L);
    const int top = lua_gettop(L);
    // With 2 arguments and 1 result, a top of 3 is fine: the arguments may stay below the result.
    // A top of 4 means a value was left behind. When the function raises an error this line is
    // skipped, so run clears the flag first and reads it only after success.
    g_balanced = n >= 0 && n <= top && top - n <= base;
    return n;
}

// A printable form of a value, tables with their keys sorted.
void dump(lua_State *L, int index, std::string &out) {
    char number[32];
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        out += "nil";
        return;
    case LUA_TBOOLEAN:
        out += lua_toboolean(L, index) ? "true" : "false";
        return;
    case LUA_TNUMBER:
        // 17 significant digits tell any two different doubles apart.
        snprintf(number, sizeof number, "%.17g", lua_tonumber(L, index));
        out += number;
        return;
    case LUA_TSTRING: {
        size_t len = 0;
        // Reached for real strings only. On a number, lua_tolstring would convert the value in
        // place, and a converted key would confuse lua_next.
        const char *s = lua_tolstring(L, index, &len);
        out += '"';
        out.append(s, len);
        out += '"';
        return;
    }
    case LUA_TTABLE:
        break;
    default:
        out += luaL_typename(L, index);
        return;
    }
    // Made absolute, since the pushes below would shift what a negative index refers to.
    const int t = index < 0 ? lua_gettop(L) + index + 1 : index;
    std::vector<std::pair<std::string, std::string>> fields;
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        std::string key, value;
        dump(L, -2, key);
        dump(L, -1, value);
        fields.emplace_back(key, value);
        // Drops the value and keeps the key, which lua_next needs to go on.
        lua_pop(L, 1);
    }
    // Traversal order can differ between equal tables, so only sorted fields make two dumps
    // comparable.
    std::sort(fields.begin(), fields.end());
    out += '{';
    for (const auto &f : fields)
        out += f.first + "=" + f.second + ",";
    out += '}';
}

// What one run left behind. faults collects broken rules; a Lua error caused by the injected
// failure is not itself a fault.
struct Outcome {
    int status = 0;
    bool hit = false;        // the failing allocation was reached
    std::string error;       // the error message
    std::string results;     // dump of the results
    std::string last_result; // dump of the last result
    int length = -1;         // of the first result, when a table
    std::vector<std::string> faults;
};

// Owns one Lua state. Lua keeps the address of alloc, so a Harness must stay where it was built.
struct Harness {
    LuaAlloc alloc{};
    lua_State *L = nullptr;

    bool open() {
        L = lua_newstate(lua_alloc, &alloc);
        if (!L)
            return false;
        luaL_openlibs(L);
        return testsupport::open_module(L) != 0;
    }
    ~Harness() {
        if (L) {
            // Disarmed first, as finalizers run by lua_close may allocate.
            alloc.fail.fail_at = 0;
            lua_close(L);
        }
    }

    lua_CFunction lookup(const Target &t) {
        if (t.native)
            return t.native;
        testsupport::push_module_function(L, t.name);
        lua_CFunction fn = lua_tocfunction(L, -1);
        lua_pop(L, 1);
        return fn;
    }

    // fail_at 0: no allocation fails. The heap is not compared on a first
    // run, whose callees may set themselves up for good.
    Outcome run(const Target &t, long fail_at, bool first = false) {
        Outcome o;
        // An empty stack and a full collection give the runs a like starting point, so the k-th
        // allocation falls at a comparable place.
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_pushcfunction(L, probe);
        for (int a : t.args)
            lua_pushinteger(L, a);
        g_balanced = false;
        calllog_sim_clear_log();
        const PhonebookSimStats pb_before = testsupport::pb_stats();
        const long heap_before = heap_outside_lua(alloc);
        // Armed only now: pushing the function and its arguments happens outside lua_pcall, where
        // a failed allocation would end the process.
        alloc.fail.count = 0;
        alloc.fail.fail_at = fail_at;
        o.status = lua_pcall(L, static_cast<int>(t.args.size()), LUA_MULTRET, 0);
        o.hit = fail_at != 0 && alloc.fail.count >= fail_at;
        alloc.fail.fail_at = 0;
        // Measured before the checks below build their own strings, which would count as growth.
        const long heap_after = heap_outside_lua(alloc);

        if (!first && heap_after > heap_before)
            o.faults.push_back("heap outside Lua grew by " +
                               std::to_string(heap_after - heap_before) + " bytes");
        CallLogSimStats st;
        calllog_sim_get_stats(&st);
        if (st.lock_depth != 0 || st.double_locks != 0 || st.stray_unlocks != 0)
            o.faults.push_back("lock depth " + std::to_string(st.lock_depth) + ", " +
                               std::to_string(st.double_locks) + " double locks, " +
                               std::to_string(st.stray_unlocks) + " stray unlocks");
        if (calllog_sim_open_descriptors() != 0)
            o.faults.push_back(std::to_string(calllog_sim_open_descriptors()) +
                               " descriptors left open");
        const PhonebookSimStats pb = testsupport::pb_stats();
        if (pb.outstanding != pb_before.outstanding || pb.bad_frees != pb_before.bad_frees)
            o.faults.push_back(
                "phonebook: " + std::to_string(pb.outstanding - pb_before.outstanding) +
                " names unreleased, " + std::to_string(pb.bad_frees - pb_before.bad_frees) +
                " bad releases");

        if (o.status != 0) {
            const char *msg = lua_tostring(L, -1);
            o.error = msg ? msg : "(no message)";
            // lua_pcall replaces the function and its arguments with a single error value, and the
            // stack was empty before.
            if (lua_gettop(L) != 1)
                o.faults.push_back("error left " + std::to_string(lua_gettop(L)) + " values");
            if (!o.hit)
                o.faults.push_back("error without a failed allocation: " + o.error);
            else if (o.error != "not enough memory")
                o.faults.push_back("error changed on its way: " + o.error);
        } else {
            if (!g_balanced)
                o.faults.push_back("stack not balanced");
            // The call succeeded although an allocation failed, so its caller was not told.
            if (o.hit)
                o.faults.push_back("allocation failure swallowed");
            for (int i = 1; i <= lua_gettop(L); ++i) {
                dump(L, i, o.results);
                o.results += ';';
            }
            if (lua_gettop(L) > 0)
                dump(L, -1, o.last_result);
            // Stays -1 when the first result is not a table, matching the -1 of targets that
            // return no array.
            if (lua_istable(L, 1))
                o.length = static_cast<int>(lua_objlen(L, 1));
        }
        lua_settop(L, 0);
        return o;
    }
};

// Faults are set after seeding, whose reset comes first, and the log is cleared last so that it
// starts with the call under test.
void prepare(const Faults &f) {
    seed_device();
    calllog_sim_set_faults(f.open, f.send, f.recv_after);
    calllog_sim_clear_log();
}

TEST(FaultInjection, EveryAllocationOfEveryFunction) {
    ASSERT_EQ(calllog_sim_attach(nullptr), 0);
    seed_device();
    testsupport::write_phonebook(kPhonebook);

    // Stops the loop over k should a function allocate more on every run.
    constexpr long kMaxPoints = 1000000;
    long total_points = 0;
    int failures = 0;
    // Prints the first 25 failures but counts them all, so the final EXPECT_EQ still fails on the
    // rest.
    auto report = [&](const std::string &where, const std::string &what) {
        if (++failures <= 25)
            ADD_FAILURE() << where << ": " << what;
    };

    for (const Target &t : targets()) {
        Harness h;
        ASSERT_TRUE(h.open()) << t.name;
        g_fn = h.lookup(t);
        ASSERT_NE(g_fn, nullptr) << t.name;
        long points = 0;
        for (const Faults &f : fault_cases(t)) {
            const std::string where = std::string(t.name) + " (" + describe(f) + ")";
            // Unarmed first: the reference result, and first-use allocations
            // of the C library and the phonebook out of the way.
            prepare(f);
            const Outcome ref = h.run(t, 0, true);
            for (const auto &fault : ref.faults)
                report(where + ", no allocation failing", fault);
            // Without a reference result there is nothing to compare the failing runs with.
            if (ref.status != 0)
                continue;
            // A fixture that stopped filling the results would test little.
            if (!exchange_fails(t, f) && ref.length != t.length)
                report(where, "returned " + std::to_string(ref.length) + " entries, want " +
                                  std::to_string(t.length));
            if (t.traits & kExchange) {
                // A service fault must show as a last result of 1, not as a Lua error. dump puts
                // quotes around strings, so only a number matches.
                const char *want = exchange_fails(t, f) ? "1" : "0";
                if (ref.last_result != want)
                    report(where, "exchange result " + ref.last_result + ", want " + want);
            }
            // The reference run may have changed the device. For a target without kMutates this
            // seeding serves the whole loop below.
            prepare(f);
            // A call with 3 allocations is hit at k = 1, 2 and 3. At k = 4 nothing fails, the
            // result is compared with the reference, and the loop ends with 3 points added.
            for (long k = 1;; ++k) {
                if (k > kMaxPoints) {
                    report(where, "no run without a failure");
                    break;
                }
                if (t.traits & kMutates)
                    prepare(f);
                const Outcome o = h.run(t, k);
                for (const auto &fault : o.faults)
                    report(where + ", allocation " + std::to_string(k) + " failing", fault);
                if (!o.hit) {
                    if (o.status == 0 && o.results != ref.results)
                        report(where, "result differs from the run without failures");
                    break;
                }
                ++points;
            }
        }
        printf("  %-32s %6ld failure points\n", t.name, points);
        total_points += points;
    }
    printf("fault injection: %ld failure points over %zu functions, %d failures\n", total_points,
           targets().size(), failures);
    EXPECT_EQ(failures, 0);
}

} // namespace
