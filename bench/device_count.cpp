// The device's count (scripts/bench.sh --device): the cases of the host's
// benchmark run by the device's own build of the module under qemu-user,
// whose counting plugin attributes every executed instruction to the object
// it lies in. Prints the host's table of instructions per query, the
// objects' shares and the module's own instructions per ring entry walked,
// then the goals; returns 3 when one is missed.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "calllog_sim.h"
#include "case_list.h"
#include "floor.h"
#include "instruction_table.h"
#include "qemu_marks.h"
#include "service_probe.h"

namespace bench {
namespace {

// The marks around each counted call of one side of a case.
struct Side {
    std::vector<uint32_t> before;
    std::vector<uint32_t> after;
};

struct Counted {
    std::string name;
    Side sides[3]; // the case, its floor, its cheapest build
    double kind[kObjectKinds + 1];
    double cheapest_kind[kObjectKinds + 1];
};

// The counted call, between two marks.
int marked(lua_State *L, int nargs, void *ctx) {
    Side &part = *static_cast<Side *>(ctx);
    part.before.push_back(marks_mark());
    const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    part.after.push_back(marks_mark());
    return status;
}

std::string count_case(lua_State *L, const Case &c, Counted &out) {
    Prepared prepared;
    std::string problem;
    if (!prepare(L, c, prepared, problem))
        return problem;
    const int base = lua_gettop(L);
    push_module_function(L, c.function);
    push_floor(L, prepared);
    push_cheapest_floor(L, prepared);
    for (int side = 0; side < 3 && problem.empty(); ++side)
        problem =
            counted_calls(L, base + 1 + side, c.args, counted_queries(), marked, &out.sides[side]);
    lua_settop(L, base);
    return problem;
}

// A side's sums over its counted calls, per query: inside by the object
// each instruction lies in, with the service's and the plug-in's calls
// (outside) as one more column.
constexpr int kServiceCalls = kObjectKinds;

struct Sums {
    double kind[kObjectKinds + 1];
    double total;
    double locked;
    double fetches;
};

Sums sum(const Side &part, const std::vector<MarkTotals> &marks) {
    Sums s = {};
    const double n = static_cast<double>(part.before.size());
    for (size_t i = 0; i < part.before.size(); ++i) {
        const MarkTotals &a = marks[part.before[i]];
        const MarkTotals &b = marks[part.after[i]];
        for (int k = 0; k < kObjectKinds; ++k) {
            const double in = static_cast<double>(b.inside[k] - a.inside[k]) / n;
            const double out = static_cast<double>(b.outside[k] - a.outside[k]) / n;
            s.kind[k] += in;
            s.kind[kServiceCalls] += out;
            s.total += in + out;
        }
        s.locked += static_cast<double>(b.locked - a.locked) / n;
        s.fetches += static_cast<double>(b.fetches - a.fetches) / n;
    }
    return s;
}

InstructionRow make_row(Counted &c, const std::vector<MarkTotals> &marks) {
    const Sums subject = sum(c.sides[0], marks);
    const Sums floor = sum(c.sides[1], marks);
    const Sums cheapest = sum(c.sides[2], marks);
    InstructionRow r = {};
    r.name = c.name;
    r.queries = counted_queries();
    r.case_ir = subject.total;
    // own: the calls of the service and the plug-in, and the benchmark's
    // lock and mark glue, left out; a floor is all its own.
    r.case_own_ir = subject.total - subject.kind[kServiceCalls] - subject.kind[kBenchCode];
    r.floor_ir = r.floor_own_ir = floor.total;
    r.cheapest_ir = cheapest.total;
    r.locked_ir = subject.locked;
    r.module_ir = subject.kind[kModule];
    r.fetches = subject.fetches;
    for (int k = 0; k <= kObjectKinds; ++k) {
        c.kind[k] = subject.kind[k];
        c.cheapest_kind[k] = cheapest.kind[k];
    }
    return r;
}

void print_objects(const std::vector<Counted> &counted) {
    printf("\n%-26s", "where a query's go");
    for (int k = 0; k < kObjectKinds; ++k)
        printf(" %11s", kObjectNames[k]);
    printf(" %11s\n", "service");
    for (const Counted &c : counted) {
        printf("%-26s", c.name.c_str());
        for (int k = 0; k <= kObjectKinds; ++k)
            printf(" %11.0f", c.kind[k]);
        printf("\n%-26s", "  its cheapest build");
        for (int k = 0; k <= kObjectKinds; ++k)
            printf(" %11.0f", c.cheapest_kind[k]);
        printf("\n");
    }
    printf("\nInstructions per query by the object they lie in. service: inside the calls of\n"
           "the service and the plug-in, whatever they run (the stand-ins, and the C library\n"
           "for them); bench: the benchmark's own code, its floors' builders and its lock\n"
           "and mark glue; other: code in no mapped object.\n");
}

// The module's own instructions per ring entry that a walk reads: the
// answering-machine list whose messages walk far against the one whose
// walks all end at their first entry. The list's goal leaves its walks out:
// that many instructions for each entry it read.
constexpr double kWalkMost = 14;
constexpr double kListApartFromWalksMost = 2.2;
constexpr const char *kFarWalks = "GetTamCalls/msgs100";

bool check_walk(const std::vector<InstructionRow> &rows, const std::string &newest) {
    const InstructionRow *far = find_row(rows, kFarWalks);
    const InstructionRow *near = find_row(rows, newest.c_str());
    const double entries = far && near ? far->fetches - near->fetches : 0;
    if (!far || !near || entries <= 0 || far->cheapest_ir <= 0) {
        printf("  the walk: not counted\n");
        return false;
    }
    const double per_entry = (far->module_ir - near->module_ir) / entries;
    const double apart = (far->case_own_ir - per_entry * far->fetches) / far->cheapest_ir;
    const bool list_ok = apart <= kListApartFromWalksMost;
    const bool walk_ok = per_entry <= kWalkMost;
    printf("  GetTamCalls, 100 messages, apart from its walks (%.0f entries), against its "
           "cheapest build: %.3f, at most %.2f: %s\n",
           far->fetches, apart, kListApartFromWalksMost, list_ok ? "met" : "MISSED");
    printf("  the walk, the module's own per entry walked (%.0f more entries): %.1f, at most "
           "%.0f: %s\n",
           entries, per_entry, kWalkMost, walk_ok ? "met" : "MISSED");
    return list_ok && walk_ok;
}

std::string open_module(lua_State *&L) {
    if (calllog_sim_attach(nullptr) != 0)
        return "cannot attach the simulated device (CALLLOG_SIM_STATE)";
    calllog_sim_reset();
    L = luaL_newstate();
    if (!L)
        return "cannot open a Lua state";
    luaL_openlibs(L);
    if (luaL_dostring(L, "require 'libcallloglua'") != 0)
        return std::string("require 'libcallloglua': ") + lua_tostring(L, -1);
    lua_getglobal(L, "callloglua");
    const bool opened = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!opened)
        return "the module registered nothing (no phonebook segment)";
    std::string module;
    const std::string problem = marks_describe_process(module);
    return problem.empty() ? wrap_plugin(module) : problem;
}

int run() {
    lua_State *L = nullptr;
    std::string problem = open_module(L);
    if (!problem.empty()) {
        fprintf(stderr, "bench: %s\n", problem.c_str());
        return 1;
    }
    std::vector<Case> all = cases();
    all.push_back(newest_calls_case());
    std::vector<Counted> counted;
    for (const Case &c : all) {
        counted.push_back(Counted());
        counted.back().name = c.name;
        problem = count_case(L, c, counted.back());
        if (!problem.empty()) {
            fprintf(stderr, "bench: %s: %s\n", c.name, problem.c_str());
            return 1;
        }
        fprintf(stderr, "bench: counted %s\n", c.name);
    }
    std::vector<MarkTotals> marks;
    problem = marks_read(marks);
    if (!problem.empty()) {
        fprintf(stderr, "bench: %s\n", problem.c_str());
        return 1;
    }
    std::vector<InstructionRow> rows;
    for (Counted &c : counted)
        rows.push_back(make_row(c, marks));
    const char *earlier = getenv("CALLLOGLUA_BENCH_EARLIER");
    print_instruction_rows(rows, earlier ? earlier : "",
                           "the device's build under qemu, counted by object, only inside the "
                           "calls themselves");
    print_objects(counted);
    const char *out = getenv("CALLLOGLUA_BENCH_ROWS");
    if (out && !write_instruction_rows(rows, out)) {
        fprintf(stderr, "bench: cannot write %s\n", out);
        return 1;
    }
    // The host's goals but its list's, which the device's count takes apart
    // from the walks.
    const bool met = check_goals(rows, kGoals, kGoalCount - 1);
    const bool walk = check_walk(rows, all.back().name);
    lua_close(L);
    return met && walk ? 0 : 3;
}

} // namespace
} // namespace bench

extern "C" __attribute__((visibility("default"))) int bench_device_main(void) {
    return bench::run();
}
