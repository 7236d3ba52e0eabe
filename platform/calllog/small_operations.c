/* The service's small operations: firstsave, active flag, today's counts,
 * and the single-call answering-machine operations. */
#include <string.h>

#include "calllog.h"
#include "sim_state.h"

/* The usual read takes no lock. Only when a follow-up value is armed does it lock, hand back the
   old value and switch firstsave, so one reader alone makes the switch. With firstsave 5 and 9
   armed, the first read gives 5 and the next gives 9. */
int call_log_get_firstsave(void) {
    SimState *s = sim_state();
    if (!__atomic_load_n(&s->firstsave_armed, __ATOMIC_ACQUIRE))
        return __atomic_load_n(&s->firstsave, __ATOMIC_RELAXED);
    s = sim_lock();
    int value = s->firstsave;
    /* Tested again under the lock, because another reader may have used up the armed value since
       the first test. */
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

/* Gives the first match in stored order, or -1. Both keys are compared as unsigned, so tam -1
   matches only a field of 0xffffffff and is no wildcard. The position holds only while the caller
   keeps the lock. */
static int find_message(const SimState *s, int tam, int index) {
    for (int i = 0; i < s->message_count; i++) {
        if (calllog_sim_message_tam(&s->messages[i]) == (uint32_t)tam &&
            s->messages[i].index == (uint32_t)index)
            return i;
    }
    return -1;
}

/* Returns the configured delete_result whether or not a message matched, so a test can see an
   error code although the message is gone. */
int tam_delete_tam_call(int tam, int index) {
    SimState *s = sim_lock();
    sim_log(s, SIM_OP_DELETE_TAM_CALL, tam, index, 0);
    int i = find_message(s, tam, index);
    if (i >= 0) {
        /* Closes the gap and keeps the others in order: with 5 messages and i = 1, three records
           move down. For the last message the size is 0. */
        memmove(&s->messages[i], &s->messages[i + 1],
                (size_t)(s->message_count - i - 1) * sizeof(TamCall));
        s->message_count--;
    }
    int r = s->delete_result;
    sim_unlock();
    return r;
}

int tam_set_flag_on_tam_call(int tam, int index, int flag) {
    SimState *s = sim_lock();
    sim_log(s, SIM_OP_SET_FLAG, tam, index, flag);
    int i = find_message(s, tam, index);
    if (i >= 0) {
        uint32_t v = (uint32_t)flag;
        /* Copied bytewise, since a field of the packed record may be unaligned. */
        memcpy(&s->messages[i].is_new, &v, sizeof v);
    }
    int r = s->set_flag_result;
    sim_unlock();
    return r;
}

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
    /* Armed last, with release order, so that a reader that sees the flag also sees the value
       stored before it. */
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

void calllog_sim_set_tam_results(int delete_result, int set_flag_result) {
    SimState *s = sim_lock();
    s->delete_result = delete_result;
    s->set_flag_result = set_flag_result;
    sim_unlock();
}
