/* The answering machines' single-message operations (delete, set a flag)
 * and their scripted results. */
#include <string.h>

#include "calllog.h"
#include "sim_state.h"

/* Deletes or flags one stored message, found by its machine and index together. Each operation
   searches and changes in one hold of the device lock, because a position found is only good while
   the array stays unchanged. */
static int find_message(const SimState *s, int tam, int index) {
    for (int i = 0; i < s->message_count; i++) {
        if (calllog_sim_message_tam(&s->messages[i]) == (uint32_t)tam &&
            s->messages[i].index == (uint32_t)index)
            return i;
    }
    return -1;
}

int tam_delete_tam_call(int tam, int index) {
    SimState *s = sim_lock();
    sim_log(s, SIM_OP_DELETE_TAM_CALL, tam, index, 0);
    int i = find_message(s, tam, index);
    if (i >= 0) {
        /* Closes the gap and keeps the order: deleting position 1 of 4 moves two messages down.
           For the last one the length is 0. */
        memmove(&s->messages[i], &s->messages[i + 1],
                (size_t)(s->message_count - i - 1) * sizeof(TamCall));
        s->message_count--;
    }
    /* The result is the one set beforehand, whether or not a message was found. */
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
        memcpy(&s->messages[i].is_new, &v, sizeof v);
    }
    int r = s->set_flag_result;
    sim_unlock();
    return r;
}

void calllog_sim_set_tam_results(int delete_result, int set_flag_result) {
    SimState *s = sim_lock();
    s->delete_result = delete_result;
    s->set_flag_result = set_flag_result;
    sim_unlock();
}
