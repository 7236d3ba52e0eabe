// The benchmark cases: each query against a full ring, measured in the same
// loop as its floor.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "device.h"
#include "floor.h"
#include "harness.h"
#include "reporter.h"

namespace {

using bench::Prepared;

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

Case tam(const char *name, int messages) {
    const size_t records = static_cast<size_t>(messages);
    return {name, "GetTamCalls", {}, kNames, messages, bench::kMessageKeys, records};
}

std::vector<Case> cases() {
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
bool prepare(benchmark::State &state, lua_State *L, const Case &c, Prepared &out) {
    bench::fill_ring(c.distinct_names);
    bench::write_phonebook(c.distinct_names, c.messages);
    bench::add_messages(c.messages);
    const int base = lua_gettop(L);
    bench::push_module_function(L, c.function);
    std::string problem = bench::call_once(L, c.args, base);
    if (problem.empty())
        problem = bench::capture(L, base + 1, c.keys, static_cast<int>(c.args.size()), out);
    lua_settop(L, base);
    if (problem.empty() && out.records.size() != c.expected_records)
        problem = "the module returned " + std::to_string(out.records.size()) + " records, not " +
                  std::to_string(c.expected_records);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return false;
    }
    return true;
}

void run_case(benchmark::State &state, const Case &c) {
    lua_State *L = bench::harness_state();
    Prepared prepared;
    if (!prepare(state, L, c, prepared))
        return;
    const int base = lua_gettop(L);
    bench::push_module_function(L, c.function);
    bench::push_floor(L, prepared);
    bench::measure(state, L, base + 1, base + 2, c.args);
    lua_settop(L, base);
}

void register_cases() {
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
    register_cases();
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
