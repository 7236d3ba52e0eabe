/* calllog-sim's commands as main runs them: each takes the operands and
 * the options that the one reader took from its row of the usage table. */
#ifndef CALLLOG_SIM_COMMANDS_H
#define CALLLOG_SIM_COMMANDS_H

#include "calllog.h"
#include "options.h"
#include "sim_tool.h"

typedef struct CallOptions {
    CallLogEntry entry;
    int latin1;
    int name_from_phonebook;
} CallOptions;

typedef struct MessageOptions {
    TamCall message;
    int latin1;
} MessageOptions;

typedef struct ContactOptions {
    char number[256];
    char name[1024];
    int book;
    int latin1;
} ContactOptions;

/* set's options: their rows stand in this order, for Args' given bits. */
enum { SET_FIRSTSAVE, SET_ACTIVE, SET_TODAY };
typedef struct SetOptions {
    int32_t firstsave;
    int32_t active;
    int32_t today[3];
} SetOptions;

/* run and exec. */
typedef struct LaunchOptions {
    int warn;
} LaunchOptions;

int cmd_load(const Paths *p, const Args *a, void *options);
int cmd_add_call(const Paths *p, const Args *a, void *options);
int cmd_add_message(const Paths *p, const Args *a, void *options);
int cmd_add_contact(const Paths *p, const Args *a, void *options);
int cmd_set(const Paths *p, const Args *a, void *options);
int cmd_reset(const Paths *p, const Args *a, void *options);

#endif
