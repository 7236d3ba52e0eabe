/* The call-log lock: a process-shared mutex in the state record. A holder
 * that locks again is refused and counted instead of deadlocking, so a test
 * sees the fault rather than hanging. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "calllog.h"
#include "sim_state.h"

static int32_t self_tid(void) {
    return (int32_t)syscall(SYS_gettid);
}

int call_log_lock(void) {
    SimState *s = sim_state();
    int r = pthread_mutex_lock(&s->call_log_lock);
    int owner_died = r == EOWNERDEAD;
    if (owner_died) {
        pthread_mutex_consistent(&s->call_log_lock);
        r = 0;
    }
    sim_state_lock(s);
    if (r == EDEADLK)
        s->stats.double_locks++;
    if (r == 0) {
        if (owner_died)
            s->stats.lock_depth = 0;
        s->holder_tid = self_tid();
        s->stats.lock_count++;
        s->stats.lock_depth++;
        if (s->stats.lock_depth > s->stats.max_lock_depth)
            s->stats.max_lock_depth = s->stats.lock_depth;
    }
    sim_state_unlock(s);
    return r == 0 ? 0 : -1;
}

int call_log_unlock(void) {
    SimState *s = sim_state();
    sim_state_lock(s);
    if (s->holder_tid != self_tid() || s->stats.lock_depth <= 0) {
        s->stats.stray_unlocks++;
        sim_state_unlock(s);
        return -1;
    }
    s->holder_tid = 0;
    s->stats.unlock_count++;
    s->stats.lock_depth--;
    sim_state_unlock(s);
    return pthread_mutex_unlock(&s->call_log_lock) == 0 ? 0 : -1;
}
