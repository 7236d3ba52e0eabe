// One Lua state with the module for the whole run, and the measuring loop
// shared by the cases and their floors.
#ifndef CALLLOGLUA_BENCH_HARNESS_H
#define CALLLOGLUA_BENCH_HARNESS_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace bench {

// Opens the state (counting allocator), the module and the phonebook
// segment; wraps the plug-in pointers so that the plug-in's own allocations
// are counted apart. Empty string on success.
std::string open_harness();
lua_State *harness_state();

// Runs the measured loop: each iteration calls the case's function (stack
// index case_fn) and its floor (floor_fn) once each, in alternating order,
// with args through lua_pcall, popping the results. The iteration time is
// the case call's own wall-clock time. Sets the counters, per query: the
// floor's time and the ratio to it, phonebook questions, entry fetches,
// heap allocations outside Lua (the module's), the plug-in's, and Lua's for
// the case and the floor. The state must be set up with UseManualTime.
void measure(benchmark::State &state, lua_State *L, int case_fn, int floor_fn,
             const std::vector<int> &args);

} // namespace bench

#endif
