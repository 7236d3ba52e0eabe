/*
 * Builds the list of benchmark queries and runs them against a freshly set up simulated device.
 * prepare fills the ring, the phonebook and the messages in that order, calls the module's
 * function once and captures the result from which the floors are later built. counted_calls
 * repeats a function already on the Lua stack and hands each measured call to a callback. Problems
 * travel as strings, an empty one meaning success, and both functions leave the stack at the
 * height they found it.
 */
#include "case_list.h"

#include <stdlib.h>

#include "device.h"

namespace bench {
namespace {

constexpr int kAllTypes = 7;
constexpr int kWithInBook = 1;
constexpr int kNames = 100; // distinct names in the ring, where the case does not vary them

Case calllist(const char *name, const char *function, std::vector<int> args, int names,
              size_t records) {
    return {name, function, args, names, 0, false, kEntryKeys, records};
}

// The query takes no arguments and is expected to return one record per message.
Case tam(const char *name, int messages) {
    const size_t records = static_cast<size_t>(messages);
    return {name, "GetTamCalls", {}, kNames, messages, false, kMessageKeys, records};
}

// Calls the function on top of the stack once with args, as a script would,
// and leaves its results above `base`. Empty string on success.
std::string call_once(lua_State *L, const std::vector<int> &args, int base) {
    for (int a : args)
        lua_pushinteger(L, a);
    if (lua_pcall(L, static_cast<int>(args.size()), LUA_MULTRET, 0) != 0) {
        const char *msg = lua_tostring(L, -1);
        // Copied before lua_settop pops the string that msg points into.
        std::string problem = msg ? msg : "(error)";
        lua_settop(L, base);
        return problem;
    }
    return "";
}

} // namespace

std::vector<Case> cases() {
    // Depth 0 has id 70399 and depth 5 has 70394, so ids 70395 to 70399 lie above the limit.
    const int since = static_cast<int>(id_at_depth(5)); // the 5 newest are new
    return {
        calllist("GetAll/flags0", "GetAll", {kAllTypes, 0}, kNames, 400),
        calllist("GetAll/flags1/names10", "GetAll", {kAllTypes, kWithInBook}, 10, 400),
        calllist("GetAll/flags1/names100", "GetAll", {kAllTypes, kWithInBook}, 100, 400),
        calllist("GetAll/flags1/names400", "GetAll", {kAllTypes, kWithInBook}, 400, 400),
        calllist("GetRange/skip360/count20", "GetRange", {360, 20, kAllTypes, 0}, kNames, 20),
        calllist("GetAllSince/delta5", "GetAllSince", {kAllTypes, since, kFirstsave, 0}, kNames, 5),
        calllist("GetNumCalls", "GetNumCalls", {kAllTypes}, kNames, 0),
        tam("GetTamCalls/msgs10", 10),
        tam("GetTamCalls/msgs100", 100),
    };
}

Case newest_calls_case() {
    Case c = tam("GetTamCalls/msgs100/newest", 100);
    c.newest_calls = true;
    return c;
}

void push_module_function(lua_State *L, const char *name) {
    lua_getglobal(L, "callloglua");
    lua_getfield(L, -1, name);
    // Drops the module table from under the function, so the stack grows by exactly one value and
    // callers find the function at base + 1.
    lua_remove(L, -2);
}

int counted_queries() {
    const char *n = getenv("CALLLOGLUA_BENCH_QUERIES");
    return n && atoi(n) > 0 ? atoi(n) : 10;
}

std::string counted_calls(lua_State *L, int fn, const std::vector<int> &args, int queries,
                          CountedCall counted, void *ctx) {
    const int base = lua_gettop(L);
    for (int q = 0; q < queries; ++q) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCSTOP, 0);
        // Pass 0 is the uncounted call, pass 1 the counted one. Popping the results of pass 0 does
        // not free their strings, because the collector is stopped.
        for (int pass = 0; pass < 2; ++pass) {
            lua_pushvalue(L, fn);
            for (int a : args)
                lua_pushinteger(L, a);
            const int nargs = static_cast<int>(args.size());
            const int status =
                pass == 0 ? lua_pcall(L, nargs, LUA_MULTRET, 0) : counted(L, nargs, ctx);
            if (status != 0) {
                const char *msg = lua_tostring(L, -1);
                const std::string problem = msg ? msg : "(error)";
                lua_settop(L, base);
                // Without this, a failed query would leave the collector stopped for whatever runs
                // next in L.
                lua_gc(L, LUA_GCRESTART, 0);
                return problem;
            }
            lua_settop(L, base);
        }
    }
    lua_gc(L, LUA_GCRESTART, 0);
    return "";
}

bool prepare(lua_State *L, const Case &c, Prepared &out, std::string &problem) {
    fill_ring(c.distinct_names);
    write_phonebook(c.distinct_names, c.messages);
    // Must follow fill_ring, because it rewrites the port, number and path of entries already in
    // the ring.
    add_messages(c.messages, c.newest_calls);
    const int base = lua_gettop(L);
    push_module_function(L, c.function);
    problem = call_once(L, c.args, base);
    if (problem.empty())
        problem = capture(L, base + 1, c.keys, static_cast<int>(c.args.size()), out);
    lua_settop(L, base);
    // Catches a call that succeeds with the wrong amount of data. GetNumCalls expects 0 records.
    if (problem.empty() && out.records.size() != c.expected_records)
        problem = "the module returned " + std::to_string(out.records.size()) + " records, not " +
                  std::to_string(c.expected_records);
    return problem.empty();
}

} // namespace bench
