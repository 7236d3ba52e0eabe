/* The simulated device: one record in a shared mapping, so that every process
 * attached to the same state file sees the same call list and messages. */
#ifndef CALLLOG_SIM_STATE_H
#define CALLLOG_SIM_STATE_H

#include <pthread.h>
#include <stdint.h>

#include "calllog_sim.h"

#define SIM_MAGIC 0x434c5331u /* "CLS1" */
#define SIM_VERSION 2u

typedef struct SimHeader {
    uint32_t magic; /* set last, once the mutexes are initialised */
    uint32_t version;
    uint32_t size; /* sizeof(SimState) of the build that made the file */
    uint32_t byte_order;
} SimHeader;

typedef struct SimState {
    SimHeader header;
    pthread_mutex_t call_log_lock; /* the service's lock, as the module sees it */
    pthread_mutex_t state_lock;    /* guards the bookkeeping below */
    int32_t holder_tid;            /* thread holding call_log_lock, 0 if none */

    /* Everything from here on is cleared by calllog_sim_reset. */
    int32_t newest;
    int32_t oldest;
    int32_t firstsave;
    int32_t firstsave_after_read; /* taken by firstsave right after its next read */
    int32_t firstsave_armed;
    int32_t active;
    int32_t today[3];
    int32_t delete_result;
    int32_t set_flag_result;
    int32_t list_result;
    int32_t clear_result;
    int32_t fail_open;
    int32_t fail_send;
    int32_t fail_recv_after;
    uint8_t present[CALL_LOG_RING_SIZE];
    CallLogEntry ring[CALL_LOG_RING_SIZE];
    int32_t message_count;
    TamCall messages[CALLLOG_SIM_MAX_MESSAGES];
    int32_t script_count;
    TamMessage script[CALLLOG_SIM_MAX_SCRIPT];
    uint32_t log_total; /* calls recorded since the last clear; the log keeps the latest */
    CallLogSimCall log[CALLLOG_SIM_MAX_LOG];
    int32_t has_last_request;
    TamMessage last_request;
    CallLogSimStats stats;
} SimState;

#ifdef __cplusplus
extern "C" {
#endif

/* The attached state; attaches to CALLLOG_SIM_STATE on first use. */
SimState *sim_state(void);
/* Bookkeeping lock of the state record (robust where the system allows). */
void sim_state_lock(SimState *s);
void sim_state_unlock(SimState *s);
/* Appends a call to the log; the caller holds the state lock. */
void sim_log(SimState *s, int op, int a0, int a1, int a2);
/* Clears the part of the state that reset clears; the caller holds the state lock. */
void sim_clear_device(SimState *s);
/* The call-log lock for the service's own changes to the list; returns
 * whether it was taken (0 when the calling thread holds it already). */
int sim_service_lock(SimState *s);
void sim_service_unlock(SimState *s, int taken);
/* Clears log and stats, keeping the current lock depth; caller holds the state lock. */
void sim_clear_log_and_stats(SimState *s);

#ifdef __cplusplus
}
#endif

#endif
