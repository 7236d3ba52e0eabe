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

/* The service's own operations that change the list (clears) hold the
 * call-log lock like the real service does, so a walk of another process
 * never sees an entry half rewritten. Not counted in the stats, which are
 * about what the module does; a caller that holds the lock already (a test's
 * writer) is not locked again. */
int sim_service_lock(SimState *s) {
    if (__atomic_load_n(&s->holder_tid, __ATOMIC_RELAXED) == self_tid())
        return 0;
    if (pthread_mutex_lock(&s->call_log_lock) == EOWNERDEAD)
        pthread_mutex_consistent(&s->call_log_lock);
    return 1;
}

void sim_service_unlock(SimState *s, int taken) {
    if (taken)
        pthread_mutex_unlock(&s->call_log_lock);
}
