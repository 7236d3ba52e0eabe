/* The record of the service's calls and its counters, and a device cleared. */
#include <string.h>

#include "calllog_sim.h"
#include "state_parts.h"

/* log_total keeps counting and its remainder picks the slot, so a full log loses its oldest call:
   with 256 slots, the 257th call lands in slot 0. */
void sim_log(SimState *s, int op, int a0, int a1, int a2) {
    CallLogSimCall *c = &s->log[s->log_total % CALLLOG_SIM_MAX_LOG];
    c->op = op;
    c->a[0] = a0;
    c->a[1] = a1;
    c->a[2] = a2;
    s->log_total++;
}

void sim_clear_log_and_stats(SimState *s) {
    int32_t depth = s->stats.lock_depth;
    memset(s->log, 0, sizeof s->log);
    s->log_total = 0;
    memset(&s->stats, 0, sizeof s->stats);
    s->stats.lock_depth = depth;
    /* The maximum restarts at the present nesting, so it is never below the depth still held. */
    s->stats.max_lock_depth = depth;
}

/* All of it, but the lock depth, which its holder keeps. */
void sim_clear_device(SimState *s) {
    const int32_t depth = s->stats.lock_depth;
    memset(s, 0, sizeof *s);
    /* Zero would be a live setting here, failing the very first receive; -1 turns the fault off. */
    s->fail_recv_after = -1;
    s->stats.lock_depth = depth;
    s->stats.max_lock_depth = depth;
}

void calllog_sim_reset(void) {
    calllog_sim_begin();
    calllog_sim_commit(NULL, NULL, NULL, 0);
}

void calllog_sim_get_stats(CallLogSimStats *out) {
    SimState *s = sim_lock();
    *out = s->stats;
    out->entry_fetches = __atomic_load_n(&s->stats.entry_fetches, __ATOMIC_RELAXED);
    sim_unlock();
}

int calllog_sim_log_count(void) {
    SimState *s = sim_lock();
    uint32_t n = s->log_total < CALLLOG_SIM_MAX_LOG ? s->log_total : CALLLOG_SIM_MAX_LOG;
    sim_unlock();
    return (int)n;
}

int calllog_sim_log_get(int i, CallLogSimCall *out) {
    int rc = -1;
    SimState *s = sim_lock();
    uint32_t n = s->log_total < CALLLOG_SIM_MAX_LOG ? s->log_total : CALLLOG_SIM_MAX_LOG;
    /* Index 0 is the oldest call kept. With log_total 300, n is 256, so i = 0 reads slot 44 and i
       = 255 reads slot 43, the newest. Outside that range out stays untouched. */
    if (i >= 0 && (uint32_t)i < n) {
        *out = s->log[(s->log_total - n + (uint32_t)i) % CALLLOG_SIM_MAX_LOG];
        rc = 0;
    }
    sim_unlock();
    return rc;
}

void calllog_sim_clear_log(void) {
    SimState *s = sim_lock();
    sim_clear_log_and_stats(s);
    sim_unlock();
}
