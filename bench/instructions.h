// Instruction counts of the cases under callgrind (scripts/bench.sh
// --instructions): deterministic figures beside the wall-clock ones.
#ifndef CALLLOGLUA_BENCH_INSTRUCTIONS_H
#define CALLLOGLUA_BENCH_INSTRUCTIONS_H

#include <string>
#include <vector>

#include "instruction_table.h"

extern "C" {
#include <lua.h>
}

namespace bench {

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

// Reads the counts into row's figures, once all cases have been counted.
std::string read_instruction_counts(InstructionRow &row);

} // namespace bench

#endif
