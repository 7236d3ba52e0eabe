#include "instructions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>

#include <valgrind/callgrind.h>

#include "case_list.h"
#include "lock_probe.h"

// The calls that callgrind counts: it collects only inside these two
// (--toggle-collect). Kept apart and out of line so that each keeps its
// name in the profile.
#if defined(__clang__)
#define BENCH_COUNTED __attribute__((noinline))
#else
// The two counted functions have identical bodies; GCC's noipa also keeps them from being merged
// into one, which noinline alone does not promise.
#define BENCH_COUNTED __attribute__((noipa))
#endif

extern "C" BENCH_COUNTED int bench_counted_case(lua_State *L, int nargs) {
    return lua_pcall(L, nargs, LUA_MULTRET, 0);
}

extern "C" BENCH_COUNTED int bench_counted_floor(lua_State *L, int nargs) {
    return lua_pcall(L, nargs, LUA_MULTRET, 0);
}

namespace bench {
namespace {

// Part n is read from this path with "." and n appended.
const char *dump_base() {
    return getenv("CALLLOGLUA_BENCH_CALLGRIND_OUT");
}

int g_part = 0; // dumps written so far; callgrind numbers them from 1

// others is inclusive, so total - others is what the module and Lua spent themselves.
struct Dump {
    double total;
    double others; // the stand-ins' and the plug-in's, with what they call
};

// Whose instructions are not the module's: the stand-ins' libraries (the
// service and the plug-in), the service functions the benchmark puts in
// front of them, and its wrappers of the plug-in's functions.
bool outside_module(const std::string &object, const std::string &function) {
    // The service functions must start with their prefix, while the wrappers are searched anywhere
    // in the name, since their names may carry the namespace around them.
    return object.find("/platform/") != std::string::npos ||
           function.compare(0, 9, "call_log_") == 0 ||
           function.find("counted_is_name") != std::string::npos ||
           function.find("counted_search") != std::string::npos ||
           function.find("counted_free") != std::string::npos;
}

// "(id) name" or "(id)": the id, and the name the first time it appears.
int compressed(const std::string &value, std::map<int, std::string> &names) {
    if (value.empty() || value[0] != '(')
        return -1;
    const int id = atoi(value.c_str() + 1);
    const size_t close = value.find(')');
    // For "(12) lua_pcall" the bracket is at 3, so the name starts at 5. A bare "(12)" is too
    // short for that and keeps the name stored earlier.
    if (close != std::string::npos && close + 2 <= value.size())
        names[id] = value.substr(close + 2);
    return id;
}

// Reads one dump: its total and the inclusive cost of every call from the
// module's side into a function outside it.
std::string read_dump(const std::string &path, const std::string &trigger, Dump &out) {
    std::ifstream in(path.c_str());
    if (!in)
        return "no callgrind dump " + path;
    // With the names kept here, an id that a later dump gives bare can still be resolved.
    static std::map<int, std::string> objects; // kept across dumps
    static std::map<int, std::string> functions;
    std::map<int, int> object_of;
    struct Edge {
        int caller;
        int callee;
        int callee_object;
        double cost;
    };
    std::vector<Edge> edges;
    // The reader's current context: ob= and fn= hold until replaced, cob= and cfn= describe the
    // next call. -1 means not seen.
    int object = -1, function = -1, call_object = -1, call_function = -1;
    bool call_cost = false, triggered = false;
    out.total = -1;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "ob=") == 0) {
            object = compressed(line.substr(3), objects);
        } else if (line.compare(0, 3, "fn=") == 0) {
            function = compressed(line.substr(3), functions);
            // Relies on the object line coming before the function line; the object stays valid
            // for the functions that follow.
            object_of[function] = object;
        } else if (line.compare(0, 4, "cob=") == 0) {
            call_object = compressed(line.substr(4), objects);
        } else if (line.compare(0, 4, "cfn=") == 0) {
            call_function = compressed(line.substr(4), functions);
        } else if (line.compare(0, 6, "calls=") == 0) {
            // The cost line right after calls= holds the inclusive cost of that call, not the
            // caller's own.
            call_cost = true;
        } else if (line.compare(0, 9, "summary: ") == 0) {
            out.total = atof(line.c_str() + 9);
        } else if (line == "desc: Trigger: Client Request: " + trigger) {
            // Callgrind writes the text passed with the dump request here, which proves that the
            // numbered file belongs to this case and series.
            triggered = true;
        } else if (!line.empty() && (isdigit(static_cast<unsigned char>(line[0])) ||
                                     line[0] == '+' || line[0] == '-' || line[0] == '*')) {
            // After calls=, a line "+3 120" adds an edge of cost 120. Other cost lines are the
            // function's own cost, already part of the summary, and are passed over.
            if (call_cost) {
                std::istringstream fields(line);
                std::string position;
                double cost = 0;
                fields >> position >> cost;
                // Callgrind leaves out cob= when the callee is in the caller's object, hence the
                // fallback.
                edges.push_back(
                    {function, call_function, call_object >= 0 ? call_object : object, cost});
                call_cost = false;
                // An object named for one call must not carry over to the next.
                call_object = -1;
            }
        }
    }
    if (!triggered || out.total < 0)
        return "callgrind dump " + path + " is not the one of " + trigger;
    out.others = 0;
    for (const Edge &e : edges) {
        // The object noted at the callee's own fn= line wins over the one taken from the call.
        const auto known = object_of.find(e.callee);
        const int callee_object = known != object_of.end() ? known->second : e.callee_object;
        // Only calls that cross from the module's side to the outside count. If the module spends
        // 500 in a wrapper and 480 of that is in the plug-in, adding the inner call as well would
        // count the 480 twice.
        if (!outside_module(objects[object_of[e.caller]], functions[e.caller]) &&
            outside_module(objects[callee_object], functions[e.callee]))
            out.others += e.cost;
    }
    return "";
}

// Writes a dump and returns its number; it is read only once every case
// has been counted, so that reading it cannot change the heap the later
// counts run in.
int dump(const std::string &trigger) {
    // Callgrind clears its counters after writing, so each part covers just the calls since the
    // previous dump.
    CALLGRIND_DUMP_STATS_AT(trigger.c_str());
    return ++g_part;
}

std::string read_part(int part, const std::string &trigger, Dump &out) {
    return read_dump(std::string(dump_base()) + "." + std::to_string(part), trigger, out);
}

// What a counted call of the host's count runs through: the function
// callgrind collects in, and whether to leave out what runs under the lock.
struct Counting {
    int (*call)(lua_State *, int);
    bool outside_lock;
};

int counted(lua_State *L, int nargs, void *ctx) {
    const Counting &c = *static_cast<const Counting *>(ctx);
    lock_probe_pause_collection(c.outside_lock);
    const int status = c.call(L, nargs);
    lock_probe_pause_collection(false);
    return status;
}

} // namespace

bool counting_instructions() {
    // Both are needed: outside Valgrind the requests do nothing, and without the path the dumps
    // could not be read back.
    return RUNNING_ON_VALGRIND && dump_base() != nullptr;
}

std::string count_instructions(lua_State *L, int case_fn, int floor_fn,
                               const std::vector<int> &args, int queries, InstructionRow &row) {
    CALLGRIND_ZERO_STATS;
    row.queries = queries;
    Counting all = {bench_counted_case, false}, unlocked = {bench_counted_case, true},
             floors = {bench_counted_floor, false};
    std::string problem = counted_calls(L, case_fn, args, queries, counted, &all);
    if (!problem.empty())
        return problem;
    row.case_part = dump(row.name + " case");
    problem = counted_calls(L, case_fn, args, queries, counted, &unlocked);
    if (!problem.empty())
        return problem;
    row.unlocked_part = dump(row.name + " outside the lock");
    problem = counted_calls(L, floor_fn, args, queries, counted, &floors);
    if (!problem.empty())
        return problem;
    row.floor_part = dump(row.name + " floor");
    problem = counted_calls(L, floor_fn + 1, args, queries, counted, &floors);
    if (!problem.empty())
        return problem;
    row.cheapest_part = dump(row.name + " cheapest");
    return "";
}

// Call this once all cases have been counted. It stops at the first dump that cannot be read and
// then leaves the row's figures alone.
std::string read_instruction_counts(InstructionRow &row) {
    Dump whole, unlocked, floor, cheapest;
    std::string problem = read_part(row.case_part, row.name + " case", whole);
    if (problem.empty())
        problem = read_part(row.unlocked_part, row.name + " outside the lock", unlocked);
    if (problem.empty())
        problem = read_part(row.floor_part, row.name + " floor", floor);
    if (problem.empty())
        problem = read_part(row.cheapest_part, row.name + " cheapest", cheapest);
    if (!problem.empty())
        return problem;
    const double queries = row.queries;
    row.case_ir = whole.total / queries;
    row.floor_ir = floor.total / queries;
    row.cheapest_ir = cheapest.total / queries;
    // With 10 queries, a total of 50000 and 20000 of it outside, case_ir is 5000 and case_own_ir
    // 3000.
    row.case_own_ir = (whole.total - whole.others) / queries;
    row.floor_own_ir = (floor.total - floor.others) / queries;
    row.locked_ir = (whole.total - unlocked.total) / queries;
    return "";
}

} // namespace bench
