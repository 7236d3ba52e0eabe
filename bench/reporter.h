// The console output, and a summary table of the cases once all have run
// (from the medians when the run has repetitions).
#ifndef CALLLOGLUA_BENCH_REPORTER_H
#define CALLLOGLUA_BENCH_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override;
    void PrintSummary() const;

  private:
    struct Row {
        std::string name;
        bool median;
        double us;
        std::map<std::string, double> counters;
    };
    std::vector<Row> rows_; // one per case, in order
};

} // namespace bench

#endif
