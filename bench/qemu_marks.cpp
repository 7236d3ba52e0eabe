/*
 * Sends the counting plugin its orders as getppid system calls and later reads the totals back
 * from the text file it writes. marks_describe_process comes before the first mark, since
 * instructions run before their range is known count as kind 0. marks_outside and marks_lock then
 * report nesting depths while the code runs, and marks_mark asks for a numbered line of running
 * totals. marks_read comes last and expects one line for each mark made.
 */
#include "qemu_marks.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {
namespace {

// Shared with bench/qemu_count.c.
constexpr long kCookie = 0x43a11c0d;
enum { kOpMap = 1, kOpFetch = 2, kOpLock = 3, kOpMark = 4, kOpOutside = 5 };
// Has to equal KINDS in the plugin: on each line the outside totals start at value 8, the locked
// total is value 16 and the calls are value 17.
constexpr int kTotalsKinds = 8; // the plugin's columns of totals

// getppid ignores its arguments; the plugin reads them from the registers.
// On the device's CPU the call is made here rather than through the C
// library's syscall(), whose instructions would count as the C library's.
void tell(long op, unsigned long a, unsigned long b) {
#if defined(__mips__) && _MIPS_SIM == _ABIO32
    // The o32 convention takes the call number in $2 and the first four arguments in $4 to $7. The
    // kernel writes its result to $2 and an error flag to $7, so both are in-out operands.
    register long v0 __asm__("$2") = SYS_getppid;
    register long a0 __asm__("$4") = kCookie;
    register long a1 __asm__("$5") = op;
    register unsigned long a2 __asm__("$6") = a;
    register unsigned long a3 __asm__("$7") = b;
    __asm__ volatile("syscall"
                     : "+r"(v0), "+r"(a3)
                     : "r"(a0), "r"(a1), "r"(a2)
                     : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
                       "$25", "hi", "lo", "memory");
#else
    syscall(SYS_getppid, kCookie, op, a, b);
#endif
}

uint32_t g_marks = 0;
int g_outside = 0;
int g_locked = 0;

ObjectKind kind_of(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    if (strncmp(base, "libbench_device", 15) == 0 || strncmp(base, "libstdc++", 9) == 0 ||
        strncmp(base, "libgcc_s", 8) == 0)
        return kBenchCode;
    if (strncmp(base, "libcallloglua", 13) == 0)
        return kModule;
    if (strncmp(base, "libcalllog.", 11) == 0 || strncmp(base, "libphonebook", 12) == 0)
        return kStandIns;
    if (strcmp(base, "callloglua_device_bench") == 0)
        return kLua; // the program is the interpreter's library and a main
    return path[0] == '/' ? kLibc : kOther;
}

} // namespace

const char *const kObjectNames[kObjectKinds] = {"other", "module", "stand-ins",
                                                "Lua",   "libc",   "bench"};

void marks_outside(int delta) {
    // The plugin is sent the new depth, not the change, and counts as outside while it is above 0.
    // With nested calls of +1, +1, -1, -1 that ends only at the last.
    g_outside += delta;
    tell(kOpOutside, static_cast<unsigned long>(g_outside), 0);
}

void marks_lock(int delta) {
    g_locked += delta;
    tell(kOpLock, static_cast<unsigned long>(g_locked), 0);
}

std::string marks_describe_process(std::string &module) {
    FILE *maps = fopen("/proc/self/maps", "r");
    if (!maps)
        return "cannot read /proc/self/maps";
    char line[512];
    int modules = 0;
    while (fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[8] = "";
        int path_at = 0;
        // Suppressed fields and %n do not add to sscanf's result, so 3 means both addresses and
        // the permissions were read. For a mapping without a name, path_at lands at the end of the
        // line and the path is empty.
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &path_at) < 3 ||
            perms[2] != 'x')
            continue;
        char *path = line + path_at;
        path[strcspn(path, "\n")] = '\0';
        const ObjectKind kind = kind_of(path);
        if (kind == kModule && modules++ == 0)
            module = path;
        // The low 12 bits of a page-aligned start are free, so they carry the kind: start
        // 0x77f01000 with kind 2 is sent as 0x77f01002.
        tell(kOpMap, (start & ~0xfffUL) | static_cast<unsigned long>(kind), end);
    }
    fclose(maps);
    if (modules == 0)
        return "no module among the process's mappings";
    void *fetch = dlsym(RTLD_DEFAULT, "call_log_get_entry_by_pos_fast");
    if (!fetch)
        return "the service has no call_log_get_entry_by_pos_fast";
    // The plugin counts a call whenever a translated block starting at exactly this address runs.
    tell(kOpFetch, reinterpret_cast<unsigned long>(fetch), 0);
    return "";
}

// Numbers run from 0 without gaps, so the returned one is the index of this mark's totals in the
// vector marks_read fills.
uint32_t marks_mark() {
    tell(kOpMark, g_marks, 0);
    return g_marks++;
}

std::string marks_read(std::vector<MarkTotals> &out) {
    const char *path = getenv("CALLLOGLUA_BENCH_MARKS");
    if (!path)
        return "CALLLOGLUA_BENCH_MARKS is not set";
    FILE *f = fopen(path, "r");
    if (!f)
        return std::string("cannot read the plugin's output ") + path;
    out.assign(g_marks, MarkTotals());
    unsigned long id;
    uint32_t seen = 0;
    while (fscanf(f, "%lu", &id) == 1) {
        unsigned long long v[2 * kTotalsKinds + 2];
        for (unsigned long long &x : v)
            if (fscanf(f, "%llu", &x) != 1)
                x = 0;
        // A line with a number that was never handed out is left out of seen as well, so it cannot
        // make up for a lost mark below.
        if (id >= out.size())
            continue;
        for (int k = 0; k < kObjectKinds; ++k) {
            out[id].inside[k] = v[k];
            out[id].outside[k] = v[kTotalsKinds + k];
        }
        out[id].locked = v[size_t{2} * kTotalsKinds];
        out[id].fetches = v[size_t{2} * kTotalsKinds + 1];
        ++seen;
    }
    fclose(f);
    if (seen != g_marks)
        return std::string("the plugin's output ") + path + " holds " + std::to_string(seen) +
               " of " + std::to_string(g_marks) + " marks";
    return "";
}

} // namespace bench
