// The benchmark's cases, shared by the host's timed and counted runs and by
// the device's counted run: each query against a full ring, and how to set
// up the device and take the module's result for it.
#ifndef CALLLOGLUA_BENCH_CASE_LIST_H
#define CALLLOGLUA_BENCH_CASE_LIST_H

#include <stddef.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "floor.h"

namespace bench {

struct Case {
    const char *name;
    const char *function;
    std::vector<int> args;
    int distinct_names; // names in the ring
    int messages;       // on the answering machine
    bool newest_calls;  // every message left by the newest call (see add_messages)
    const char *const *keys;
    size_t expected_records;
};

// Every case of the host's runs.
std::vector<Case> cases();

// The answering-machine list with every walk ending at its first entry: set
// beside GetTamCalls/msgs100, it tells what a walked entry costs.
Case newest_calls_case();

// Sets up the device for c, calls the module's function once in L (where
// the module is open) and takes what it returns. False, with the problem
// said, when the call failed or returned other than c expects.
bool prepare(lua_State *L, const Case &c, Prepared &out, std::string &problem);

// Pushes callloglua.<name>.
void push_module_function(lua_State *L, const char *name);

// Queries counted per case and side: CALLLOGLUA_BENCH_QUERIES, else 10.
int counted_queries();

// The counted call of a query: runs the function and its nargs arguments on
// top of the stack as lua_pcall does; its status.
typedef int (*CountedCall)(lua_State *L, int nargs, void *ctx);

// Runs `queries` counted calls of the function at stack index fn with args,
// each from the same state: a full collection, the collector stopped, an
// uncounted call (which makes the strings of the result, as a script's
// earlier query has), then the counted one. Empty string on success.
std::string counted_calls(lua_State *L, int fn, const std::vector<int> &args, int queries,
                          CountedCall counted, void *ctx);

} // namespace bench

#endif
