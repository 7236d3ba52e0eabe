/*
 * Passes each batch of runs to the console reporter, then folds the usable ones into one row per
 * function name. PrintSummary reads those rows, so it belongs after the last batch; with no rows
 * it prints nothing.
 */
#include "reporter.h"

#include <stdio.h>

namespace bench {

void SummaryReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        const bool median = run.run_type == Run::RT_Aggregate;
        // Of the aggregates only the median is kept; mean, deviation and the like would otherwise
        // overwrite the row.
        if (run.error_occurred || (median && run.aggregate_name != "median"))
            continue;
        Row row;
        row.name = run.run_name.function_name;
        row.median = median;
        // The adjusted time is per iteration in the run's own unit; dividing by units per second
        // gives seconds. 2500 ns: 2500 / 1e9 * 1e6 = 2.5 us.
        row.us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
        for (const auto &c : run.counters)
            row.counters[c.first] = c.second.value;
        bool replaced = false;
        for (Row &existing : rows_) {
            if (existing.name == row.name) {
                // A later repetition replaces an earlier one, but a plain run never replaces a
                // median.
                if (row.median || !existing.median)
                    existing = row;
                replaced = true;
            }
        }
        if (!replaced)
            rows_.push_back(row);
    }
}

void SummaryReporter::PrintSummary() const {
    if (rows_.empty())
        return;
    printf("\n%-26s %10s %10s %8s %7s %7s %8s %7s %9s %13s\n", "case", "us/query", "floor us",
           "x floor", "isname", "search", "fetches", "allocs", "pb_allocs", "lua_allocs");
    for (const Row &r : rows_) {
        // A counter the case did not set prints as 0.
        auto c = [&r](const char *name) {
            const auto it = r.counters.find(name);
            return it == r.counters.end() ? 0.0 : it->second;
        };
        printf("%-26s %10.2f %10.2f %8.2f %7.1f %7.1f %8.0f %7.2f %9.2f %6.0f/%-6.0f%s\n",
               r.name.c_str(), r.us, c("floor_us"), c("x_floor"), c("isname"), c("search"),
               c("fetches"), c("allocs"), c("pb_allocs"), c("lua_allocs"), c("floor_lua_allocs"),
               r.median ? " (median)" : "");
    }
    printf("\nWall-clock time of the calls themselves, per query; counters per query.\n"
           "x floor: the case's time over its floor's, both measured in the same loop.\n"
           "isname, search: phonebook questions. fetches: call-list entries read.\n"
           "allocs: heap allocations outside Lua and outside the phonebook plug-in, i.e. the\n"
           "module's own; pb_allocs: the plug-in's (one per name it hands out).\n"
           "lua_allocs: blocks from Lua's allocator, case/floor.\n");
}

} // namespace bench
