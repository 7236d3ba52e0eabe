/* The call-list ring: 400 slots with presence flags and the newest and
 * oldest positions, as the service hands them out. */
#include <string.h>

#include "calllog.h"
#include "sim_state.h"

/* Keeps the call list as a circular array in the device state, with higher positions holding newer
   calls and position 0 following the last slot. Changes run under sim_lock, while the index
   getters and entry lookups read without it. calllog_sim_set_indices stores any values unchecked,
   so code that walks or extends the ring tests both indices first. */
static int in_ring(int pos) {
    return calllog_sim_in_ring(pos);
}
static int older(int pos) {
    return pos == 0 ? CALL_LOG_RING_SIZE - 1 : pos - 1;
}
static int newer(int pos) {
    return pos == CALL_LOG_RING_SIZE - 1 ? 0 : pos + 1;
}

int call_log_get_newest_index(void) {
    return __atomic_load_n(&sim_state()->newest, __ATOMIC_RELAXED);
}
int call_log_get_oldest_index(void) {
    return __atomic_load_n(&sim_state()->oldest, __ATOMIC_RELAXED);
}

CallLogEntry *call_log_get_entry_by_pos_fast(int pos) {
    SimState *s = sim_state();
    /* Counted before the check, so refused positions count too; atomic because callers need not
       hold the lock. */
    __atomic_fetch_add(&s->stats.entry_fetches, 1u, __ATOMIC_RELAXED);
    if (!in_ring(pos) || !s->present[pos])
        return NULL;
    return &s->ring[pos];
}

static void empty_ring(SimState *s) {
    memset(s->present, 0, sizeof s->present);
    memset(s->ring, 0, sizeof s->ring);
    /* With slot 0 absent, the next calllog_sim_push_call starts again at position 0. */
    s->newest = 0;
    s->oldest = 0;
}

int call_log_clear(void) {
    SimState *s = sim_lock();
    sim_log(s, SIM_OP_CLEAR, 0, 0, 0);
    empty_ring(s);
    sim_unlock();
    return 0;
}

/* The remaining entries of the walk stay contiguous from the newest position
 * downward, so a later walk still sees every one of them. */
static void compact_without_type(SimState *s, uint32_t call_type) {
    /* One buffer serves all calls, so the caller must hold the device lock. */
    static CallLogEntry kept[CALL_LOG_RING_SIZE];
    int n = 0;
    int p = s->newest;
    /* A gap ends the walk too; entries beyond it are not kept. */
    for (int steps = 0; steps < CALL_LOG_RING_SIZE && s->present[p]; steps++) {
        if (s->ring[p].call_type != call_type)
            kept[n++] = s->ring[p];
        /* Tested after the copy, so that the oldest entry itself is kept. */
        if (p == s->oldest)
            break;
        p = older(p);
    }
    int newest = s->newest;
    memset(s->present, 0, sizeof s->present);
    memset(s->ring, 0, sizeof s->ring);
    /* Refills from the unchanged newest position: with entries at 2, 1, 0 and 399, dropping the
       one at 1 leaves 2, 1 and 0, and oldest becomes 0. */
    p = newest;
    for (int i = 0; i < n; i++) {
        s->ring[p] = kept[i];
        s->present[p] = 1;
        s->oldest = p;
        p = older(p);
    }
    if (n == 0)
        s->oldest = newest;
}

int call_log_clear_by_type(int call_type) {
    SimState *s = sim_lock();
    sim_log(s, SIM_OP_CLEAR_BY_TYPE, call_type, 0, 0);
    /* An index outside the ring would make the walk read past the arrays. */
    if (in_ring(s->newest) && in_ring(s->oldest)) {
        compact_without_type(s, (uint32_t)call_type);
    } else {
        /* No walkable ring: drop the matching slots where they are. */
        for (int p = 0; p < CALL_LOG_RING_SIZE; p++)
            if (s->present[p] && s->ring[p].call_type == (uint32_t)call_type)
                s->present[p] = 0;
    }
    sim_unlock();
    return 0;
}

void calllog_sim_put_entry(int pos, const CallLogEntry *e) {
    if (!in_ring(pos))
        return;
    SimState *s = sim_lock();
    if (e != NULL)
        s->ring[pos] = *e;
    else
        memset(&s->ring[pos], 0, sizeof s->ring[pos]);
    /* A NULL entry still counts as present, only zeroed; newest and oldest do not move. */
    s->present[pos] = 1;
    sim_unlock();
}

void calllog_sim_clear_entry(int pos) {
    if (!in_ring(pos))
        return;
    SimState *s = sim_lock();
    s->present[pos] = 0;
    memset(&s->ring[pos], 0, sizeof s->ring[pos]);
    sim_unlock();
}

void calllog_sim_set_indices(int newest, int oldest) {
    SimState *s = sim_lock();
    s->newest = newest;
    s->oldest = oldest;
    sim_unlock();
}

/* Ignores the presence flag, so an absent slot can be reached too. */
CallLogEntry *calllog_sim_entry_slot(int pos) {
    return in_ring(pos) ? &sim_state()->ring[pos] : NULL;
}

void calllog_sim_push_call(const CallLogEntry *e) {
    SimState *s = sim_lock();
    int pos;
    if (!in_ring(s->newest) || !in_ring(s->oldest) || !s->present[s->newest]) {
        pos = 0;
        s->oldest = 0;
    } else {
        /* When full, the new call replaces the oldest: newest 399 and oldest 0 give position 0,
           and oldest moves to 1. */
        pos = newer(s->newest);
        if (pos == s->oldest)
            s->oldest = newer(s->oldest);
    }
    if (e != NULL)
        s->ring[pos] = *e;
    else
        memset(&s->ring[pos], 0, sizeof s->ring[pos]);
    s->present[pos] = 1;
    s->newest = pos;
    sim_unlock();
}
