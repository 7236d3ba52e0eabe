// Instruction counts of the cases under callgrind (scripts/bench.sh
// --instructions): deterministic figures beside the wall-clock ones.
#ifndef CALLLOGLUA_BENCH_INSTRUCTIONS_H
#define CALLLOGLUA_BENCH_INSTRUCTIONS_H

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace bench {

// Per query, averaged over the counted queries.
struct InstructionRow {
    std::string name;
    int queries;
    int case_part; // callgrind's dumps of the counts
    int unlocked_part;
    int floor_part;
    int cheapest_part;
    double case_ir;
    double floor_ir;
    double cheapest_ir; // the cheapest build of the same values
    double case_own_ir; // the stand-ins' and the plug-in's own left out
    double floor_own_ir;
    double locked_ir; // between taking and releasing the call-log lock
};

// True when the program runs under callgrind with the measured functions
// as its collection toggles (see scripts/bench.sh).
bool counting_instructions();

// Counts `queries` calls of the case (stack index case_fn) and as many of
// each of its floors (floor_fn, then the cheapest build at floor_fn + 1)
// with args, each after a full collection and an uncounted call of the same
// function, with the collector stopped; notes in row where the counts are.
// Empty string on success.
std::string count_instructions(lua_State *L, int case_fn, int floor_fn,
                               const std::vector<int> &args, int queries, InstructionRow &row);

// What the queries are to cost, from the rows; prints each goal and whether
// it is met. False when one is not.
bool check_goals(const std::vector<InstructionRow> &rows);

// Reads the counts into row's figures, once all cases have been counted.
std::string read_instruction_counts(InstructionRow &row);

// Prints the table; with the rows of an earlier run (a file written by
// write_instruction_rows, may be empty) also how far each figure moved.
void print_instruction_rows(const std::vector<InstructionRow> &rows, const std::string &earlier);
bool write_instruction_rows(const std::vector<InstructionRow> &rows, const std::string &path);

} // namespace bench

#endif
