/* Control interface of the simulated call-log service (development and tests
 * only; the module never sees it). The device state lives in a file-backed
 * shared mapping named by CALLLOG_SIM_STATE, so a seeding process and a script
 * host in another process see the same device. */
#ifndef CALLLOG_SIM_H
#define CALLLOG_SIM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CALLLOG_SIM_ENV "CALLLOG_SIM_STATE"
/* calllog-sim --device: the device's own state file, and the mark that the
 * tool under it sets, so that messages name what the user types there. */
#define CALLLOG_SIM_DEVICE_STATE_ENV "CALLLOG_SIM_DEVICE_STATE"
#define CALLLOG_SIM_DEVICE_MODE_ENV "CALLLOG_SIM_DEVICE_MODE"
#define CALLLOG_SIM_MAX_MESSAGES 512
#define CALLLOG_SIM_MAX_SCRIPT 1024
#define CALLLOG_SIM_MAX_LOG 256

/* Calls of the service library that the simulation records for inspection. */
typedef enum CallLogSimOp {
    SIM_OP_CLEAR = 1,       /* call_log_clear() */
    SIM_OP_CLEAR_BY_TYPE,   /* a[0] = call_type */
    SIM_OP_SET_ACTIVE,      /* a[0] = value */
    SIM_OP_GET_CALLS_TODAY, /* a[0] = arg */
    SIM_OP_DELETE_TAM_CALL, /* a[0] = tam, a[1] = index */
    SIM_OP_SET_FLAG,        /* a[0] = tam, a[1] = index, a[2] = flag */
    SIM_OP_SEND,            /* a[0] = request type, a[1] = request tam */
    SIM_OP_OPEN,            /* a[0] = descriptor handed out, or -1 */
    SIM_OP_CLOSE_SEEN       /* unused by the library; free for tests */
} CallLogSimOp;

typedef struct CallLogSimCall {
    int32_t op;
    int32_t a[3];
} CallLogSimCall;

typedef struct CallLogSimStats {
    uint32_t lock_count;
    uint32_t unlock_count;
    int32_t lock_depth;     /* current nesting; 0 when nobody holds it */
    int32_t max_lock_depth; /* deepest nesting seen since the last reset */
    uint32_t double_locks;  /* lock attempts by a holder (refused) */
    uint32_t stray_unlocks; /* unlocks without the lock held */
    uint32_t entry_fetches; /* call_log_get_entry_by_pos_fast calls */
    uint32_t opens;         /* descriptors handed out */
    uint32_t recvs;         /* successful receives */
} CallLogSimStats;

/* How calllog_sim_open uses the state file. Whatever the mode, a file that is
 * not a state file of this build (another header, size, version or byte
 * order) is never written: opening it fails and says what it seems to be. */
typedef enum CallLogSimOpenMode {
    CALLLOG_SIM_WRITE, /* attach; a missing, empty or zero-filled file becomes an empty device */
    CALLLOG_SIM_READ,  /* attach to a private copy: nothing reaches the file, nothing is created */
    CALLLOG_SIM_CHECK  /* attach to nothing: would CALLLOG_SIM_WRITE succeed? */
} CallLogSimOpenMode;

/* Opens the state file; path NULL or "" means the default (sim_paths.h).
 * 0 on success; -1 with the reason in err (which may be NULL). */
int calllog_sim_open(const char *path, int mode, char *err, size_t cap);
/* calllog_sim_open(path, CALLLOG_SIM_WRITE) without a message. The service
 * library attaches lazily on first use in that mode, and when it cannot, it
 * prints the reason and ends the process with status 1: a script has no
 * other way to learn of it. */
int calllog_sim_attach(const char *path);

/* Writes a phonebook's text to f; non-zero when it could not. */
typedef int (*CallLogSimBookWriter)(FILE *f, void *ctx);

/* A whole-device change. begin takes the lock and points the writers below
 * at a new empty device (as reset leaves it, with the current phonebook)
 * that no reader sees; commit makes it the device, with the phonebook that
 * write gives when it is not NULL, in one step that a killed process cannot
 * split; abort drops it. Both release the lock. commit: 0, or -1 with err
 * set, the old device and phonebook kept. */
void calllog_sim_begin(void);
int calllog_sim_commit(CallLogSimBookWriter write, void *ctx, char *err, size_t cap);
void calllog_sim_abort(void);
/* Replaces the device's phonebook alone, the same way (within a change:
 * the new device's). 0, or -1 with err set. */
int calllog_sim_write_phonebook(CallLogSimBookWriter write, void *ctx, char *err, size_t cap);
/* The device's phonebook text, read under the lock from the state file (a
 * private copy's as the copy found it), in a buffer to free; NULL when it
 * cannot be read. The phonebook plug-in reads its books from here. */
char *calllog_sim_read_phonebook(size_t *len);

/* One phonebook entry: book, number, name. */
typedef struct CallLogSimBookEntry {
    int book;
    char *number;
    char *name;
} CallLogSimBookEntry;
typedef struct CallLogSimBook {
    const CallLogSimBookEntry *entries;
    int count;
} CallLogSimBook;
/* The one writer of a phonebook's text, with a CallLogSimBook as book:
 * one "book<TAB>number<TAB>name" line per entry. */
int calllog_sim_book_writer(FILE *f, void *book);

/* Empty ring (newest 0, oldest 0, no entries), firstsave 0, active 0,
 * today counts 0, no messages, no script, no faults, cleared log and stats;
 * one change, as begin and commit make it. */
void calllog_sim_reset(void);

/* Whether pos names a slot of the ring, 0..399. */
static inline int calllog_sim_in_ring(int pos) {
    return pos >= 0 && pos < CALL_LOG_RING_SIZE;
}

/* Ring. Positions 0..399; put copies the record into the slot. */
void calllog_sim_put_entry(int pos, const CallLogEntry *e);
void calllog_sim_clear_entry(int pos); /* leave the position empty */
/* Any values, also outside 0..399: the index operations return them as set. */
void calllog_sim_set_indices(int newest, int oldest);
/* Mutable view of a slot (also of an empty one) for tests that poke bytes. */
CallLogEntry *calllog_sim_entry_slot(int pos);
/* Add a call as the device would: newest advances (wrapping 399 -> 0), the
 * oldest follows once the ring is full; the entry's id is kept as given. */
void calllog_sim_push_call(const CallLogEntry *e);

void calllog_sim_set_firstsave(int value);
/* firstsave as it stands, without counting as a read of it. */
int calllog_sim_peek_firstsave(void);
/* The list rebuilt in the middle of a query: the next read of firstsave still
 * gives the current value, and firstsave becomes value right after it. */
void calllog_sim_set_firstsave_after_read(int value);
void calllog_sim_set_active_value(int value);
void calllog_sim_set_today(int first, int second, int third);
/* Results that tam_delete_tam_call / tam_set_flag_on_tam_call return. */
void calllog_sim_set_tam_results(int delete_result, int set_flag_result);

/* Answering-machine messages, answered by the list exchange in the order
 * added. A list request for tam -1 gets all messages, else those whose tam
 * field equals the request's tam. A clear request removes them likewise. */
void calllog_sim_add_message(const TamCall *call);
/* The machine of a message (its tam field, at an odd offset of the packed
 * record). */
static inline uint32_t calllog_sim_message_tam(const TamCall *call) {
    uint32_t t;
    memcpy(&t, (const unsigned char *)call + offsetof(TamCall, tam), sizeof t);
    return t;
}
void calllog_sim_clear_messages(void);
int calllog_sim_message_count(void);
/* Message i (from 0, in the order added) into out; -1 when there is none. */
int calllog_sim_get_message(int i, TamCall *out);
/* result fields of TAM_MSG_CALLS_END and TAM_MSG_CLEAR_DONE. */
void calllog_sim_set_exchange_results(int list_result, int clear_result);

/* Scripted replies: while a script is set, every exchange answers with these
 * replies in order, whatever the request, instead of the stored messages. */
void calllog_sim_script_reply(const TamMessage *reply);
void calllog_sim_clear_script(void);
int calllog_sim_script_count(void);

/* Faults. fail_recv_after = K: receives after the first K successful ones
 * fail; -1 turns it off. A receive with no reply left also fails. */
void calllog_sim_set_faults(int fail_open, int fail_send, int fail_recv_after);
void calllog_sim_get_faults(int *fail_open, int *fail_send, int *fail_recv_after);
/* The faults and scripted replies together: taken out (the exchange then
 * answers from the stored messages) and put back as they were. */
typedef struct CallLogSimExchangeSettings {
    int32_t fail_open, fail_send, fail_recv_after, script_count;
    TamMessage script[CALLLOG_SIM_MAX_SCRIPT];
} CallLogSimExchangeSettings;
void calllog_sim_take_exchange_settings(CallLogSimExchangeSettings *out);
void calllog_sim_put_exchange_settings(const CallLogSimExchangeSettings *in);

/* Inspection. */
void calllog_sim_get_stats(CallLogSimStats *out);
int calllog_sim_log_count(void);
int calllog_sim_log_get(int i, CallLogSimCall *out); /* 0 on success */
void calllog_sim_clear_log(void);                    /* log and stats */
/* The last request sent (the whole 192-byte buffer); 0 if one was sent. */
int calllog_sim_last_request(TamMessage *out);
/* Descriptors handed out by call_log_open_tam in this process and still
 * open, checked with fcntl. */
int calllog_sim_open_descriptors(void);

#ifdef __cplusplus
}
#endif

#endif
