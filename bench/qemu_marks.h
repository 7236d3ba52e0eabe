// The device benchmark's side of the counting plugin (bench/qemu_count.c):
// which object each instruction lies in, where the ring's fetch function
// is, when the call-log lock is held, and marks between the counted calls.
#ifndef CALLLOGLUA_BENCH_QEMU_MARKS_H
#define CALLLOGLUA_BENCH_QEMU_MARKS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace bench {

// The objects, as the plugin counts them; kOther is code in no object.
enum ObjectKind { kOther, kModule, kStandIns, kLua, kLibc, kBenchCode, kObjectKinds };

extern const char *const kObjectNames[kObjectKinds];

// Tells the plugin the kind of every mapping of code in the process, from
// /proc/self/maps, and the address of the ring's fetch function; sets
// module to the module's file. Empty string on success.
std::string marks_describe_process(std::string &module);

// What runs between marks_outside(1) and marks_outside(-1) is counted
// apart: the service's and the plug-in's own work, with the C library calls
// they make, as the host's count leaves out a call into them whole.
void marks_outside(int delta);

// Between marks_lock(1) and marks_lock(-1) the call-log lock is held.
void marks_lock(int delta);

// Appends a line of running totals to the plugin's output; returns its id.
uint32_t marks_mark();

// One line of the plugin's output.
struct MarkTotals {
    uint64_t inside[kObjectKinds];
    uint64_t outside[kObjectKinds];
    uint64_t locked;
    uint64_t fetches;
};

// Reads the plugin's output (the file CALLLOGLUA_BENCH_MARKS names), one
// entry per mark, indexed by its id. Empty string on success.
std::string marks_read(std::vector<MarkTotals> &out);

} // namespace bench

#endif
