/* Records shared with the call-log service library, read in place. */
#ifndef CALLLOGLUA_RECORDS_H
#define CALLLOGLUA_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CALL_LOG_RING_SIZE 400

/* One call-list entry. Natural alignment; integers in native byte order. */
typedef struct CallLogEntry {
    /* The fields leave no gap up to path: port at 4, number at 5 to 37, chargeunits at 38,
       duration at 40. Path ends at 422, and the 4-byte alignment of the integers pads the record
       to 424. */
    uint32_t id;
    uint8_t port;
    char number[33];
    uint16_t chargeunits;
    uint32_t duration;
    uint32_t msn_type;
    char msn[24];
    uint32_t call_type;
    int32_t date;
    char name[96];
    char number_type[32];
    char port_name[65];
    char msn_name[21];
    char path[128];
} CallLogEntry;

/* One answering-machine message. Packed: the 32-bit fields are unaligned. */
typedef struct __attribute__((packed)) TamCall {
    /* Without packing, duration would move from offset 1 to 4 and shift all that follows. Copy the
       32-bit fields with memcpy rather than through a uint32_t pointer, which would be misaligned. */
    uint8_t index;
    uint32_t duration;
    uint32_t is_new;
    char number[20];
    uint8_t day;
    uint8_t month;
    uint8_t year;
    uint8_t hour;
    uint8_t minute;
    char called_pty[21];
    char path[128];
    uint32_t tam;
} TamCall;

enum {
    TAM_MSG_GET_CALLS = 0,
    TAM_MSG_CALL = 1,
    TAM_MSG_CALLS_END = 2,
    TAM_MSG_CLEAR = 8,
    TAM_MSG_CLEAR_DONE = 9
};

/* Request and every reply of an answering-machine exchange. */
typedef struct TamMessage {
    int32_t type;
    /* All members start at offset 4, and type tells which one holds. A request's tam and a final
       reply's result share the same four bytes. */
    union {
        int32_t tam;    /* requests */
        int32_t result; /* final replies */
        TamCall call;   /* TAM_MSG_CALL */
        /* One byte longer than TamCall's 187, so the union fills its 4-byte alignment and the
           message is 4 + 188 = 192 bytes with no hidden padding. */
        unsigned char raw[188];
    } body;
} TamMessage;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define CALLLOGLUA_STATIC_ASSERT static_assert
#else
#define CALLLOGLUA_STATIC_ASSERT _Static_assert
#endif

/* Stops the build when a field moves, naming it as in "TamCall.tam". The records cross a library
   boundary, so a shifted field would otherwise be misread silently. */
#define CALLLOGLUA_AT(T, f, off) CALLLOGLUA_STATIC_ASSERT(offsetof(T, f) == (off), #T "." #f)

CALLLOGLUA_AT(CallLogEntry, id, 0);
CALLLOGLUA_AT(CallLogEntry, port, 4);
CALLLOGLUA_AT(CallLogEntry, number, 5);
CALLLOGLUA_AT(CallLogEntry, chargeunits, 38);
CALLLOGLUA_AT(CallLogEntry, duration, 40);
CALLLOGLUA_AT(CallLogEntry, msn_type, 44);
CALLLOGLUA_AT(CallLogEntry, msn, 48);
CALLLOGLUA_AT(CallLogEntry, call_type, 72);
CALLLOGLUA_AT(CallLogEntry, date, 76);
CALLLOGLUA_AT(CallLogEntry, name, 80);
CALLLOGLUA_AT(CallLogEntry, number_type, 176);
CALLLOGLUA_AT(CallLogEntry, port_name, 208);
CALLLOGLUA_AT(CallLogEntry, msn_name, 273);
CALLLOGLUA_AT(CallLogEntry, path, 294);
CALLLOGLUA_STATIC_ASSERT(sizeof(CallLogEntry) == 424, "CallLogEntry size");

CALLLOGLUA_AT(TamCall, index, 0);
CALLLOGLUA_AT(TamCall, duration, 1);
CALLLOGLUA_AT(TamCall, is_new, 5);
CALLLOGLUA_AT(TamCall, number, 9);
CALLLOGLUA_AT(TamCall, day, 29);
CALLLOGLUA_AT(TamCall, month, 30);
CALLLOGLUA_AT(TamCall, year, 31);
CALLLOGLUA_AT(TamCall, hour, 32);
CALLLOGLUA_AT(TamCall, minute, 33);
CALLLOGLUA_AT(TamCall, called_pty, 34);
CALLLOGLUA_AT(TamCall, path, 55);
CALLLOGLUA_AT(TamCall, tam, 183);
CALLLOGLUA_STATIC_ASSERT(sizeof(TamCall) == 187, "TamCall size");

CALLLOGLUA_AT(TamMessage, type, 0);
CALLLOGLUA_AT(TamMessage, body.tam, 4);
CALLLOGLUA_AT(TamMessage, body.result, 4);
CALLLOGLUA_AT(TamMessage, body.call, 4);
CALLLOGLUA_STATIC_ASSERT(sizeof(TamMessage) == 192, "TamMessage size");

#undef CALLLOGLUA_AT

#endif
