/*
 * A qemu-user plugin that counts the guest's executed instructions by the
 * object they lie in, for the device benchmark (scripts/bench.sh --device).
 *
 * The guest speaks to it through getppid(2) calls whose first argument
 * registers hold a cookie, an operation and two values: getppid ignores
 * them, the plugin sees every syscall's registers. Operations:
 *   MAP start|kind end   instructions in [start, end) belong to kind; the
 *                        start is page aligned and carries kind in its low bits
 *   FETCH address        count the calls of the function at address
 *   LOCK depth           instructions run while depth > 0 are "locked"
 *   OUTSIDE depth        instructions run while depth > 0 are the
 *                        service's or the plug-in's, with what they call
 *   MARK id              append a line to the output file: id, the running
 *                        totals of each kind inside, then outside, the
 *                        locked total, the calls
 * The totals run from the start of the process; the guest takes
 * differences between its marks. The output file is the plugin argument
 * out=FILE, written line by line and flushed at each mark, so the guest can
 * read it back before it ends.
 *
 * Built for the build machine against the qemu-plugin.h of the qemu source
 * package that matches the installed qemu-user.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

/* Shared with the guest side (bench/qemu_marks.cpp). */
#define COOKIE 0x43a11c0dU
enum { OP_MAP = 1, OP_FETCH = 2, OP_LOCK = 3, OP_MARK = 4, OP_OUTSIDE = 5 };
enum { KINDS = 8, MAX_RANGES = 64 };

struct range {
    uint64_t start, end;
    unsigned kind;
};

/* One translated block; its counts by kind are worked out again when the
 * ranges have changed since they last were. */
struct block {
    uint64_t start;
    unsigned insns;
    unsigned generation;
    int is_fetch;
    unsigned count[KINDS];
};

static struct range ranges[MAX_RANGES];
static unsigned range_count;
static unsigned generation = 1;
static uint64_t fetch_address;
static uint64_t totals[2][KINDS]; /* inside, outside */
static uint64_t locked;
static uint64_t fetches;
static int lock_depth;
static int outside_depth;
static FILE *out;

static void classify(struct block *b) {
    memset(b->count, 0, sizeof b->count);
    /* Fixed-size instructions, one after another: a block is a range. */
    const uint64_t end = b->start + 4u * (uint64_t)b->insns;
    unsigned known = 0;
    for (unsigned i = 0; i < range_count; ++i) {
        const uint64_t lo = b->start > ranges[i].start ? b->start : ranges[i].start;
        const uint64_t hi = end < ranges[i].end ? end : ranges[i].end;
        if (lo < hi) {
            b->count[ranges[i].kind] += (unsigned)((hi - lo) / 4);
            known += (unsigned)((hi - lo) / 4);
        }
    }
    b->count[0] += b->insns - known; /* kind 0: in no range given */
    b->is_fetch = fetch_address != 0 && b->start == fetch_address;
    b->generation = generation;
}

static void on_exec(unsigned int vcpu, void *udata) {
    (void)vcpu;
    struct block *b = udata;
    if (b->generation != generation)
        classify(b);
    uint64_t *to = totals[outside_depth > 0];
    for (unsigned k = 0; k < KINDS; ++k)
        to[k] += b->count[k];
    if (lock_depth > 0)
        locked += b->insns;
    fetches += (uint64_t)b->is_fetch;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    /* Never freed: a block may run until the process ends. */
    struct block *b = calloc(1, sizeof *b);
    if (!b)
        abort();
    b->start = qemu_plugin_tb_vaddr(tb);
    b->insns = (unsigned)qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_exec, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                       uint64_t a8) {
    (void)id, (void)vcpu, (void)num, (void)a5, (void)a6, (void)a7, (void)a8;
    if ((uint32_t)a1 != COOKIE)
        return;
    switch ((uint32_t)a2) {
    case OP_MAP:
        if (range_count < MAX_RANGES && (a3 & 0xfffu) < KINDS) {
            /* The kind rides in the low bits of the start (page aligned). */
            ranges[range_count].kind = (uint32_t)a3 & 0xfffu;
            ranges[range_count].start = (uint32_t)a3 & ~0xfffu;
            ranges[range_count].end = (uint32_t)a4;
            ++range_count;
            ++generation;
        }
        break;
    case OP_FETCH:
        fetch_address = (uint32_t)a3;
        ++generation;
        break;
    case OP_LOCK:
        lock_depth = (int)(int32_t)a3;
        break;
    case OP_OUTSIDE:
        outside_depth = (int)(int32_t)a3;
        break;
    case OP_MARK:
        if (out) {
            fprintf(out, "%" PRIu32, (uint32_t)a3);
            for (unsigned k = 0; k < 2 * KINDS; ++k)
                fprintf(out, " %" PRIu64, totals[k / KINDS][k % KINDS]);
            fprintf(out, " %" PRIu64 " %" PRIu64 "\n", locked, fetches);
            fflush(out);
        }
        break;
    default:
        break;
    }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            out = fopen(argv[i] + 4, "w");
            if (!out) {
                fprintf(stderr, "qemu_count: cannot write %s\n", argv[i] + 4);
                return -1;
            }
        }
    }
    if (!out) {
        fprintf(stderr, "qemu_count: no out=FILE argument\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    return 0;
}
