// The table of instruction counts and the speed goals, for the host's count
// under callgrind and the device's under qemu.
#ifndef CALLLOGLUA_BENCH_INSTRUCTION_TABLE_H
#define CALLLOGLUA_BENCH_INSTRUCTION_TABLE_H

#include <string>
#include <vector>

namespace bench {

// Per query, averaged over the counted queries.
struct InstructionRow {
    std::string name;
    int queries;
    int case_part; // where the counts are: callgrind's dumps, or qemu's marks
    int unlocked_part;
    int floor_part;
    int cheapest_part;
    double case_ir;
    double floor_ir;
    double cheapest_ir; // the cheapest build of the same values
    double case_own_ir; // the stand-ins' and the plug-in's own left out
    double floor_own_ir;
    double locked_ir; // between taking and releasing the call-log lock
    double module_ir; // in the module's own code alone (device count only)
    double fetches;   // entries read from the ring (device count only)
};

// What a ratio of own instructions is to stay within: the case's against
// another case's own, or with `against` null against its cheapest build.
struct Goal {
    const char *what;
    const char *name;
    const char *against;
    double most;
};

// The host's goals, which the device's count shares.
extern const Goal kGoals[];
extern const size_t kGoalCount;

// Prints each goal and whether it is met, from the rows. False when one is
// not.
bool check_goals(const std::vector<InstructionRow> &rows, const Goal *goals, size_t count);

// Prints the table; with the rows of an earlier run (a file written by
// write_instruction_rows, may be empty) also how far each figure moved. how
// says what counted them.
void print_instruction_rows(const std::vector<InstructionRow> &rows, const std::string &earlier,
                            const char *how);
bool write_instruction_rows(const std::vector<InstructionRow> &rows, const std::string &path);

// The row of that name, or null.
const InstructionRow *find_row(const std::vector<InstructionRow> &rows, const char *name);

} // namespace bench

#endif
