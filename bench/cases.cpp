// The benchmark cases: each query against a full ring, measured in the same
// loop as its floor.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "device.h"
#include "floor.h"
#include "harness.h"
#include "instructions.h"
#include "reporter.h"

namespace {

using bench::Prepared;

// One measured query: args are pushed as integers in this order, and keys names the fields that
// capture looks for in each record. expected_records is 0 where the result has no array, as for
// GetNumCalls, whose plain number lands in the extras instead.
struct Case {
    const char *name;
    const char *function;
    std::vector<int> args;
    int distinct_names; // names in the ring
    int messages;       // on the answering machine
    const char *const *keys;
    size_t expected_records;
};

constexpr int kAllTypes = 7;
constexpr int kWithInBook = 1;
constexpr int kNames = 100; // distinct names in the ring, where the case does not vary them

Case calllist(const char *name, const char *function, std::vector<int> args, int names,
              size_t records) {
    return {name, function, args, names, 0, bench::kEntryKeys, records};
}

// Takes no arguments, so its floor checks none either. Each message must come back as one record.
Case tam(const char *name, int messages) {
    const size_t records = static_cast<size_t>(messages);
    return {name, "GetTamCalls", {}, kNames, messages, bench::kMessageKeys, records};
}

std::vector<Case> cases() {
    // With 400 entries and ids from 70000, depth 5 has id 70394. The ids 70395 to 70399 are newer,
    // which gives the 5 records the case expects.
    const int since = static_cast<int>(bench::id_at_depth(5)); // the 5 newest are new
    return {
        calllist("GetAll/flags0", "GetAll", {kAllTypes, 0}, kNames, 400),
        calllist("GetAll/flags1/names10", "GetAll", {kAllTypes, kWithInBook}, 10, 400),
        calllist("GetAll/flags1/names100", "GetAll", {kAllTypes, kWithInBook}, 100, 400),
        calllist("GetAll/flags1/names400", "GetAll", {kAllTypes, kWithInBook}, 400, 400),
        calllist("GetRange/skip360/count20", "GetRange", {360, 20, kAllTypes, 0}, kNames, 20),
        calllist("GetAllSince/delta5", "GetAllSince", {kAllTypes, since, bench::kFirstsave, 0},
                 kNames, 5),
        calllist("GetNumCalls", "GetNumCalls", {kAllTypes}, kNames, 0),
        tam("GetTamCalls/msgs10", 10),
        tam("GetTamCalls/msgs100", 100),
    };
}

// Sets up the device for c and takes what the module returns for it.
bool prepare(const Case &c, Prepared &out, std::string &problem) {
    lua_State *L = bench::harness_state();
    // fill_ring comes first because it resets the simulator, and add_messages then rewrites some
    // of the ring entries it made.
    bench::fill_ring(c.distinct_names);
    bench::write_phonebook(c.distinct_names, c.messages);
    bench::add_messages(c.messages);
    const int base = lua_gettop(L);
    bench::push_module_function(L, c.function);
    problem = bench::call_once(L, c.args, base);
    // The values are copied into out, so the results can be dropped from the stack right after.
    // This also clears what capture leaves there when it fails.
    if (problem.empty())
        problem = bench::capture(L, base + 1, c.keys, static_cast<int>(c.args.size()), out);
    lua_settop(L, base);
    // A wrong record count fails the case, so that a query that found too little is not timed as a
    // fast one.
    if (problem.empty() && out.records.size() != c.expected_records)
        problem = "the module returned " + std::to_string(out.records.size()) + " records, not " +
                  std::to_string(c.expected_records);
    return problem.empty();
}

void run_case(benchmark::State &state, const Case &c) {
    lua_State *L = bench::harness_state();
    // The floor closure keeps only a pointer to this object, so it has to live until measure
    // returns.
    Prepared prepared;
    std::string problem;
    if (!prepare(c, prepared, problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const int base = lua_gettop(L);
    bench::push_module_function(L, c.function);
    bench::push_floor(L, prepared);
    bench::measure(state, L, base + 1, base + 2, c.args);
    lua_settop(L, base);
}

// Queries counted per case and side under callgrind.
int counted_queries() {
    // Unset, not a number, zero or negative all give 10.
    const char *n = getenv("CALLLOGLUA_BENCH_QUERIES");
    return n && atoi(n) > 0 ? atoi(n) : 10;
}

// The instruction counts of every case, then the table; with the file of an
// earlier run (CALLLOGLUA_BENCH_EARLIER) also how far they moved.
int count_cases() {
    // Works in two passes: first all cases are counted and their dumps written, then the dumps are
    // read. Any failure ends the run with 1 before the table is printed.
    lua_State *L = bench::harness_state();
    std::vector<bench::InstructionRow> rows;
    const std::vector<Case> all = cases();
    for (const Case &c : all) {
        Prepared prepared;
        std::string problem;
        if (!prepare(c, prepared, problem)) {
            fprintf(stderr, "bench: %s: %s\n", c.name, problem.c_str());
            return 1;
        }
        const int base = lua_gettop(L);
        bench::push_module_function(L, c.function);
        bench::push_floor(L, prepared);
        // Must be pushed directly after the other floor: count_instructions is given base + 2 and
        // finds this one at the next index, base + 3.
        bench::push_cheapest_floor(L, prepared);
        // Only the name is set here; count_instructions adds the query and part numbers,
        // read_instruction_counts the figures.
        bench::InstructionRow row = {c.name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        problem = bench::count_instructions(L, base + 1, base + 2, c.args, counted_queries(), row);
        lua_settop(L, base);
        if (!problem.empty()) {
            fprintf(stderr, "bench: %s: %s\n", c.name, problem.c_str());
            return 1;
        }
        fprintf(stderr, "bench: counted %s\n", c.name);
        rows.push_back(row);
    }
    for (bench::InstructionRow &row : rows) {
        const std::string problem = bench::read_instruction_counts(row);
        if (!problem.empty()) {
            fprintf(stderr, "bench: %s: %s\n", row.name.c_str(), problem.c_str());
            return 1;
        }
    }
    const char *earlier = getenv("CALLLOGLUA_BENCH_EARLIER");
    bench::print_instruction_rows(rows, earlier ? earlier : "");
    const char *out = getenv("CALLLOGLUA_BENCH_ROWS");
    if (out && !bench::write_instruction_rows(rows, out)) {
        fprintf(stderr, "bench: cannot write %s\n", out);
        return 1;
    }
    // Status 3 tells a missed goal from a run that failed, which gives 1.
    return bench::check_goals(rows) ? 0 : 3;
}

void register_cases() {
    // The vector is a temporary that is gone after the loop, so the lambda copies its case. Manual
    // time is needed because each iteration also runs the floor, and measure reports the module's
    // call alone.
    for (const Case &c : cases())
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State &s) { run_case(s, c); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string problem = bench::open_harness();
    if (!problem.empty()) {
        fprintf(stderr, "bench: %s\n", problem.c_str());
        return 1;
    }
    // Under callgrind the cases run a fixed number of times through count_cases, and none is
    // registered with the benchmark library.
    if (bench::counting_instructions())
        return count_cases();
    register_cases();
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
