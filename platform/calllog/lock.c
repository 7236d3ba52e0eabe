/* The call-log lock, as the module takes it: the device lock, counted. A
 * holder that locks again is refused and counted instead of deadlocking, so
 * a test sees the fault rather than hanging. */
#include "calllog.h"
#include "sim_state.h"

static int g_module_held; /* touched by the lock's holder only */

int call_log_lock(void) {
    if (sim_lock_held() && g_module_held) {
        sim_lock()->stats.double_locks++;
        sim_unlock();
        return -1;
    }
    sim_lock();
    SimState *s = sim_state();
    g_module_held = 1;
    s->stats.lock_count++;
    s->stats.lock_depth++;
    if (s->stats.lock_depth > s->stats.max_lock_depth)
        s->stats.max_lock_depth = s->stats.lock_depth;
    return 0;
}

int call_log_unlock(void) {
    if (!sim_lock_held() || !g_module_held) {
        sim_lock()->stats.stray_unlocks++;
        sim_unlock();
        return -1;
    }
    SimState *s = sim_state();
    g_module_held = 0;
    s->stats.unlock_count++;
    s->stats.lock_depth--;
    sim_unlock();
    return 0;
}
