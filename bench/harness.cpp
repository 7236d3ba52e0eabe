#include "harness.h"

#include <dlfcn.h>
#include <string.h>

#include <chrono>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "alloc_count.h"
#include "calllog_sim.h"
#include "callloglua.h"
#include "phonebook_sim.h"
#include "test_support.h"

namespace bench {
namespace {

lua_State *g_L = nullptr;

pb_is_name_in_book_fn g_is_name = nullptr;
pb_search_number_fn g_search = nullptr;
pb_free_buffer_fn g_free = nullptr;

int counted_is_name(int book, const char *name, int reserved) {
    alloc_plugin_enter();
    const int r = g_is_name(book, name, reserved);
    alloc_plugin_leave();
    return r;
}

int counted_search(int *book, int *found, const char *number, char **name, int *extra) {
    alloc_plugin_enter();
    const int r = g_search(book, found, number, name, extra);
    alloc_plugin_leave();
    return r;
}

int counted_free(void *buffer) {
    alloc_plugin_enter();
    const int r = g_free(buffer);
    alloc_plugin_leave();
    return r;
}

void wrap_plugin() {
    g_is_name = pbl_is_name_in_book;
    g_search = pbl_search_number;
    g_free = pbl_free_buffer;
    if (g_is_name)
        pbl_is_name_in_book = counted_is_name;
    if (g_search)
        pbl_search_number = counted_search;
    if (g_free)
        pbl_free_buffer = counted_free;
}

PhonebookSimStats pb_stats() {
    return testsupport::pb_stats();
}

uint32_t entry_fetches() {
    CallLogSimStats s;
    calllog_sim_get_stats(&s);
    return s.entry_fetches;
}

// Garbage is collected between the timed calls once the heap has grown by
// this much: every query then builds its tables in a small heap that stays
// in the caches, which keeps the times steady (a large heap made them vary
// by a factor of two from run to run).
constexpr int kCollectAfterKb = 256;

// One call as a script makes it; false (with the message on the stack
// popped) when it raised an error.
bool call(lua_State *L, int fn, const std::vector<int> &args, int base, std::string &error) {
    lua_pushvalue(L, fn);
    for (int a : args)
        lua_pushinteger(L, a);
    const bool ok = lua_pcall(L, static_cast<int>(args.size()), LUA_MULTRET, 0) == 0;
    if (!ok && lua_isstring(L, -1))
        error = lua_tostring(L, -1);
    lua_settop(L, base);
    return ok;
}

struct Side {
    double seconds = 0;
    unsigned long allocs = 0; // outside Lua and the plug-in
    unsigned long plugin_allocs = 0;
    unsigned long lua_allocs = 0;
};

// Times one call and adds its time and allocations to side.
bool timed_call(lua_State *L, int fn, const std::vector<int> &args, int base, Side &side,
                std::string &error) {
    typedef std::chrono::steady_clock Clock;
    const AllocCounts a0 = alloc_counts();
    const Clock::time_point t0 = Clock::now();
    const bool ok = call(L, fn, args, base, error);
    const Clock::time_point t1 = Clock::now();
    const AllocCounts a1 = alloc_counts();
    side.seconds += std::chrono::duration<double>(t1 - t0).count();
    side.allocs += a1.outside - a0.outside;
    side.plugin_allocs += a1.plugin - a0.plugin;
    side.lua_allocs += a1.lua - a0.lua;
    return ok;
}

} // namespace

std::string open_harness() {
    if (calllog_sim_attach(nullptr) != 0)
        return "cannot attach the simulated device (CALLLOG_SIM_STATE)";
    calllog_sim_reset();
    g_L = lua_newstate(alloc_lua, nullptr);
    if (!g_L)
        return "cannot open a Lua state";
    luaL_openlibs(g_L);
    lua_pushcfunction(g_L, luaopen_libcallloglua);
    lua_call(g_L, 0, 1);
    const bool opened = lua_istable(g_L, -1);
    lua_pop(g_L, 1);
    if (!opened)
        return "the module registered nothing (no phonebook segment)";
    if (!pbl_is_name_in_book || !pbl_search_number || !pbl_free_buffer)
        return "the phonebook plug-in is not loaded (LD_LIBRARY_PATH)";
    wrap_plugin();
    return "";
}

lua_State *harness_state() {
    return g_L;
}

void measure(benchmark::State &state, lua_State *L, int case_fn, int floor_fn,
             const std::vector<int> &args) {
    const int base = lua_gettop(L);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    const int heap_kb = lua_gc(L, LUA_GCCOUNT, 0);

    const PhonebookSimStats pb0 = pb_stats();
    Side floor;
    Side subject;
    unsigned long long fetches = 0; // the floor reads no entries
    bool floor_first = false;
    std::string error;
    // The library's loop: its variable is not for reading.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        floor_first = !floor_first;
        if (floor_first && !timed_call(L, floor_fn, args, base, floor, error))
            break;
        const double before = subject.seconds;
        const uint32_t fetches0 = entry_fetches();
        if (!timed_call(L, case_fn, args, base, subject, error))
            break;
        fetches += static_cast<uint32_t>(entry_fetches() - fetches0);
        state.SetIterationTime(subject.seconds - before);
        if (!floor_first && !timed_call(L, floor_fn, args, base, floor, error))
            break;
        if (lua_gc(L, LUA_GCCOUNT, 0) - heap_kb > kCollectAfterKb) {
            lua_gc(L, LUA_GCCOLLECT, 0);
            // The strings of the result are shared by case and floor: the
            // first call after a collection makes them again. An untimed
            // call does, so that neither side pays for it.
            if (!call(L, floor_fn, args, base, error))
                break;
        }
    }
    const PhonebookSimStats pb1 = pb_stats();
    lua_gc(L, LUA_GCRESTART, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }

    using benchmark::Counter;
    auto per_query = [](double total) { return Counter(total, Counter::kAvgIterations); };
    state.counters["floor_us"] = per_query(floor.seconds * 1e6);
    state.counters["x_floor"] = floor.seconds > 0 ? subject.seconds / floor.seconds : 0;
    state.counters["isname"] = per_query(pb1.is_name_calls - pb0.is_name_calls);
    state.counters["search"] = per_query(pb1.search_calls - pb0.search_calls);
    state.counters["fetches"] = per_query(static_cast<double>(fetches));
    state.counters["allocs"] = per_query(static_cast<double>(subject.allocs));
    state.counters["pb_allocs"] = per_query(static_cast<double>(subject.plugin_allocs));
    state.counters["lua_allocs"] = per_query(static_cast<double>(subject.lua_allocs));
    state.counters["floor_lua_allocs"] = per_query(static_cast<double>(floor.lua_allocs));
    if (floor.allocs + floor.plugin_allocs != 0)
        state.SkipWithError("the floor allocated outside Lua: the harness is not clean");
}

} // namespace bench
