/* The list's values that the service reads and sets one at a time:
 * firstsave, the active flag and today's counts, and their controls. */
#include <string.h>

#include "calllog.h"
#include "sim_state.h"

/* Keeps the list's single values in the device state. Plain reads of firstsave and the active flag
   are atomic and take no lock, while the setters and today's counts go through the device lock.
   firstsave can also be armed to change right after its next read by the service's function. */
int call_log_get_firstsave(void) {
    SimState *s = sim_state();
    if (!__atomic_load_n(&s->firstsave_armed, __ATOMIC_ACQUIRE))
        return __atomic_load_n(&s->firstsave, __ATOMIC_RELAXED);
    s = sim_lock();
    int value = s->firstsave;
    /* Looked at again under the lock, as another reader may have used up the change meanwhile.
       With firstsave 5 and 9 armed, one read returns 5 and the next 9. */
    if (s->firstsave_armed) {
        __atomic_store_n(&s->firstsave, s->firstsave_after_read, __ATOMIC_RELAXED);
        __atomic_store_n(&s->firstsave_armed, 0, __ATOMIC_RELAXED);
    }
    sim_unlock();
    return value;
}
int call_log_get_active(void) {
    return __atomic_load_n(&sim_state()->active, __ATOMIC_RELAXED);
}

int call_log_set_active(int active) {
    SimState *s = sim_lock();
    sim_log(s, SIM_OP_SET_ACTIVE, active, 0, 0);
    s->active = active;
    sim_unlock();
    return 0;
}

int call_log_get_calls_today(int arg, int *first, int *second, int *third) {
    SimState *s = sim_lock();
    sim_log(s, SIM_OP_GET_CALLS_TODAY, arg, 0, 0);
    if (first != NULL)
        *first = s->today[0];
    if (second != NULL)
        *second = s->today[1];
    if (third != NULL)
        *third = s->today[2];
    sim_unlock();
    return 0;
}

/* Leaves an armed change in place, unlike call_log_get_firstsave. */
int calllog_sim_peek_firstsave(void) {
    return __atomic_load_n(&sim_state()->firstsave, __ATOMIC_RELAXED);
}

void calllog_sim_set_firstsave(int value) {
    __atomic_store_n(&sim_lock()->firstsave, value, __ATOMIC_RELAXED);
    sim_unlock();
}
void calllog_sim_set_firstsave_after_read(int value) {
    SimState *s = sim_lock();
    s->firstsave_after_read = value;
    /* Set after the value it announces, with release order. */
    __atomic_store_n(&s->firstsave_armed, 1, __ATOMIC_RELEASE);
    sim_unlock();
}
void calllog_sim_set_active_value(int value) {
    __atomic_store_n(&sim_lock()->active, value, __ATOMIC_RELAXED);
    sim_unlock();
}

void calllog_sim_set_today(int first, int second, int third) {
    SimState *s = sim_lock();
    s->today[0] = first;
    s->today[1] = second;
    s->today[2] = third;
    sim_unlock();
}
