// The benchmark cases: each query against a full ring, measured in the same
// loop as its floor.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "case_list.h"
#include "floor.h"
#include "harness.h"
#include "instructions.h"
#include "reporter.h"

namespace {

using bench::Case;
using bench::Prepared;

// Times one case: the module's function goes to base + 1 and its floor to base + 2, the two
// indices measure works with. A failed preparation skips this benchmark only, and the other
// registered ones still run.
void run_case(benchmark::State &state, const Case &c) {
    lua_State *L = bench::harness_state();
    Prepared prepared;
    std::string problem;
    if (!bench::prepare(L, c, prepared, problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const int base = lua_gettop(L);
    bench::push_module_function(L, c.function);
    bench::push_floor(L, prepared);
    bench::measure(state, L, base + 1, base + 2, c.args);
    lua_settop(L, base);
}

// The instruction counts of every case, then the table; with the file of an
// earlier run (CALLLOGLUA_BENCH_EARLIER) also how far they moved.
int count_cases() {
    lua_State *L = bench::harness_state();
    std::vector<bench::InstructionRow> rows;
    const std::vector<Case> all = bench::cases();
    for (const Case &c : all) {
        // Fresh for each case, and alive until lua_settop has dropped the floors that refer to it.
        Prepared prepared;
        std::string problem;
        if (!bench::prepare(L, c, prepared, problem)) {
            fprintf(stderr, "bench: %s: %s\n", c.name, problem.c_str());
            return 1;
        }
        const int base = lua_gettop(L);
        bench::push_module_function(L, c.function);
        bench::push_floor(L, prepared);
        // Lands at base + 3, directly after the two indices passed to count_instructions.
        bench::push_cheapest_floor(L, prepared);
        bench::InstructionRow row = {};
        row.name = c.name;
        problem =
            bench::count_instructions(L, base + 1, base + 2, c.args, bench::counted_queries(), row);
        lua_settop(L, base);
        if (!problem.empty()) {
            fprintf(stderr, "bench: %s: %s\n", c.name, problem.c_str());
            return 1;
        }
        fprintf(stderr, "bench: counted %s\n", c.name);
        rows.push_back(row);
    }
    // The counts are read in a second pass, once all cases have run. A row that cannot be read
    // ends the run before any table is printed.
    for (bench::InstructionRow &row : rows) {
        const std::string problem = bench::read_instruction_counts(row);
        if (!problem.empty()) {
            fprintf(stderr, "bench: %s: %s\n", row.name.c_str(), problem.c_str());
            return 1;
        }
    }
    const char *earlier = getenv("CALLLOGLUA_BENCH_EARLIER");
    // An unset variable becomes an empty string, as the parameter cannot take a null pointer from
    // getenv.
    bench::print_instruction_rows(rows, earlier ? earlier : "",
                                  "callgrind, counted only inside the calls themselves");
    const char *out = getenv("CALLLOGLUA_BENCH_ROWS");
    if (out && !bench::write_instruction_rows(rows, out)) {
        fprintf(stderr, "bench: cannot write %s\n", out);
        return 1;
    }
    // Status 3 means that the counting worked but a goal was missed; status 1 is kept for runs
    // that failed.
    return bench::check_goals(rows, bench::kGoals, bench::kGoalCount) ? 0 : 3;
}

void register_cases() {
    // The lambda copies c, since the vector returned by cases() is gone by the time the benchmarks
    // run. Manual time makes the library use what measure reports, which is the case's own call
    // without the floor's.
    for (const Case &c : bench::cases())
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State &s) { run_case(s, c); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Comes before either mode, because both take their Lua state from harness_state.
    const std::string problem = bench::open_harness();
    if (!problem.empty()) {
        fprintf(stderr, "bench: %s\n", problem.c_str());
        return 1;
    }
    // Counting replaces the timed run altogether: no benchmark is registered and the goals decide
    // the exit status.
    if (bench::counting_instructions())
        return count_cases();
    register_cases();
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
