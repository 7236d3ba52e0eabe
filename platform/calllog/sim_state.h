/* The simulated device: one record in a shared mapping, so that every process
 * attached to the same state file sees the same call list and messages. */
#ifndef CALLLOG_SIM_STATE_H
#define CALLLOG_SIM_STATE_H

#include <stdint.h>

#include "calllog_sim.h"

#define SIM_MAGIC 0x434c5331u /* "CLS1" */
#define SIM_VERSION 4u
#define SIM_PATH_MAX 4096

typedef struct SimHeader {
    uint32_t magic; /* set last, once the file is initialised */
    uint32_t version;
    uint32_t size; /* sizeof(SimFile) of the build that made the file */
    uint32_t byte_order;
} SimHeader;

/* One whole device, as readers see it. */
typedef struct SimState {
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
    /* The phonebook's text: book_length bytes at book_offset of the state
     * file, after the SimFile record. */
    uint32_t book_offset;
    uint32_t book_length;
} SimState;

/* The state file: two devices, of which `current` is the device, then the
 * phonebooks' texts. A whole-device change fills the other device, writes
 * its phonebook where the current one's is not, and then switches
 * `current`, one aligned store: a process killed at any moment leaves the
 * old device or the new, each with its own phonebook. */
typedef struct SimFile {
    SimHeader header;
    uint32_t current;
    SimState devices[2];
} SimFile;

#ifdef __cplusplus
extern "C" {
#endif

/* The device, for reads without the lock; attaches to CALLLOG_SIM_STATE on
 * first use. Under the lock, use what sim_lock returns. */
SimState *sim_state(void);
/* The device lock, which stands for the service's call-log lock too: a file
 * lock on the state file (released by the kernel when its holder dies, also
 * under an emulator) behind a mutex of this process. A thread that holds it
 * may take it again. Returns the device to change: the current one, or the
 * new one while this thread builds one with calllog_sim_begin. */
SimState *sim_lock(void);
void sim_unlock(void);
/* Whether the calling thread holds the device lock. */
int sim_lock_held(void);
/* Appends a call to the log; the caller holds the lock. */
void sim_log(SimState *s, int op, int a0, int a1, int a2);
/* Clears the part of the state that reset clears; the caller holds the lock. */
void sim_clear_device(SimState *s);
/* Clears log and stats, keeping the current lock depth; caller holds the lock. */
void sim_clear_log_and_stats(SimState *s);

#ifdef __cplusplus
}
#endif

#endif
