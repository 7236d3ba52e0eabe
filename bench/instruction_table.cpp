/*
 * Saves rows of per-query instruction counts as tab-separated lines, prints them as a table and
 * judges them against the goals. The saved file links two runs: write_instruction_rows leaves it,
 * and print_instruction_rows reads it back, pairs its rows with the current ones by name and shows
 * the largest relative change. figures() sets the column order for writing and comparing, so the
 * reading side has to list the same fields in the same order.
 */
#include "instruction_table.h"

#include <math.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>

namespace bench {
namespace {

std::string fmt(double v) {
    char out[32];
    snprintf(out, sizeof out, "%.0f", v);
    return out;
}

// The figures of a row that two runs should give alike, in file order.
constexpr size_t kFigures = 8;

// Reordering the entries without the same change in print_instruction_rows would compare unlike
// figures; a new entry also needs kFigures raised.
void figures(const InstructionRow &r, double (&out)[kFigures]) {
    const double all[kFigures] = {r.case_ir,   r.floor_ir,    r.case_own_ir, r.floor_own_ir,
                                  r.locked_ir, r.cheapest_ir, r.module_ir,   r.fetches};
    for (size_t i = 0; i < kFigures; ++i)
        out[i] = all[i];
}

} // namespace

// The answering-machine list's goal last: the device's count takes it apart
// from the walks instead.
const Goal kGoals[] = {
    {"GetAll(7) against its cheapest build", "GetAll/flags0", nullptr, 1.15},
    {"GetAll(7, 1) with 400 names against 10", "GetAll/flags1/names400", "GetAll/flags1/names10",
     1.05},
    {"GetTamCalls, 100 messages, against its cheapest build", "GetTamCalls/msgs100", nullptr, 2.2},
};
// Computed here because the header declares the array without a size, so sizeof cannot be applied
// there.
const size_t kGoalCount = sizeof kGoals / sizeof kGoals[0];

// The first match wins. The pointer leads into rows, so it holds only until that vector is changed
// or destroyed.
const InstructionRow *find_row(const std::vector<InstructionRow> &rows, const char *name) {
    for (const InstructionRow &r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool write_instruction_rows(const std::vector<InstructionRow> &rows, const std::string &path) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const InstructionRow &r : rows) {
        double v[kFigures];
        figures(r, v);
        fprintf(f, "%s", r.name.c_str());
        // One decimal is kept, so an unchanged 1000.04 is read back as 1000.0 and shows as a 0.004
        // % difference.
        for (double x : v)
            fprintf(f, "\t%.1f", x);
        fprintf(f, "\n");
    }
    return fclose(f) == 0;
}

void print_instruction_rows(const std::vector<InstructionRow> &rows, const std::string &earlier,
                            const char *how) {
    std::map<std::string, InstructionRow> before;
    if (!earlier.empty()) {
        std::ifstream in(earlier.c_str());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            InstructionRow r = {};
            std::getline(fields, r.name, '\t');
            fields >> r.case_ir >> r.floor_ir >> r.case_own_ir >> r.floor_own_ir >> r.locked_ir >>
                r.cheapest_ir >> r.module_ir >> r.fetches;
            // A line with a missing or unreadable number leaves the stream failed and is dropped.
            // Meeting the end of the line after the last number sets only eof, so a complete row
            // passes.
            if (fields)
                before[r.name] = r;
        }
    }
    printf("\n%-26s %11s %11s %11s %11s %9s %9s %11s%s\n", "case", "Ir/query", "own Ir", "floor Ir",
           "cheapest Ir", "x floor", "x cheapest", "under lock",
           before.empty() ? "" : "  vs run 1");
    double widest = 0;
    for (const InstructionRow &r : rows) {
        // The floor column shows the floor's total, while its ratio divides by the floor's own
        // part, so the printed columns need not give the printed ratio. A divisor of 0 prints as
        // ratio 0.
        printf("%-26s %11s %11s %11s %11s %9.3f %9.3f %11s", r.name.c_str(), fmt(r.case_ir).c_str(),
               fmt(r.case_own_ir).c_str(), fmt(r.floor_ir).c_str(), fmt(r.cheapest_ir).c_str(),
               r.floor_own_ir > 0 ? r.case_own_ir / r.floor_own_ir : 0,
               r.cheapest_ir > 0 ? r.case_own_ir / r.cheapest_ir : 0, fmt(r.locked_ir).c_str());
        const auto b = before.find(r.name);
        if (b != before.end()) {
            double now[kFigures], then[kFigures];
            figures(r, now);
            figures(b->second, then);
            double most = 0;
            // A figure that was 0 in the first run has no relative change and is passed over. 1000
            // then and 1002 now gives 0.002, printed as 0.200 %.
            for (size_t i = 0; i < kFigures; ++i)
                if (then[i] != 0)
                    most = fmax(most, fabs(now[i] - then[i]) / then[i]);
            widest = fmax(widest, most);
            printf("  %7.3f %%", most * 100);
        }
        printf("\n");
    }
    printf("\nInstructions per query (%s).\n"
           "own: the stand-ins' and the phonebook plug-in's own instructions left out.\n"
           "floor: the same values built as the module built them before it sized its tables;\n"
           "cheapest: built with sized tables, keys pushed once, raw stores. x: own over each.\n"
           "under lock: from taking the call-log lock to releasing it, everything included.\n",
           how);
    if (!before.empty())
        printf("vs run 1: the largest difference of any figure of the row from the first run;\n"
               "largest of all: %.3f %%.\n",
               widest * 100);
}

bool check_goals(const std::vector<InstructionRow> &rows, const Goal *goals, size_t count) {
    bool met = true;
    printf("\nGoals (own instructions):\n");
    for (size_t i = 0; i < count; ++i) {
        const Goal &g = goals[i];
        const InstructionRow *a = find_row(rows, g.name);
        const InstructionRow *b = find_row(rows, g.against ? g.against : g.name);
        if (!a || !b) {
            printf("  %s: not counted\n", g.what);
            met = false;
            continue;
        }
        const double base = g.against ? b->case_own_ir : b->cheapest_ir;
        const double ratio = base > 0 ? a->case_own_ir / base : 0;
        // Without the test of base, a base of 0 would give ratio 0 and pass. The unrounded ratio
        // is compared: 1.1504 against 1.15 prints as 1.150 and is still missed.
        const bool ok = base > 0 && ratio <= g.most;
        printf("  %s: %.3f, at most %.2f: %s\n", g.what, ratio, g.most, ok ? "met" : "MISSED");
        met = met && ok;
    }
    return met;
}

} // namespace bench
