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

/* Serves a folder over HTTP on 127.0.0.1:port (0: a free one), its *.lua
 * files run as pages against the device, until interrupted. */
typedef struct ServeOptions {
    int warn; /* the warning mode for every page */
    int port;
    int page_seconds; /* 0: $CALLLOG_SIM_PAGE_SECONDS, else 60 */
} ServeOptions;

/* PAGE as headless Chromium shows it when serve runs its folder, into OUT:
 * width pixels wide and height high (0: as high as the page). */
typedef struct ScreenshotOptions {
    int width;
    int height;
} ScreenshotOptions;

/* Every command, in one form: the paths, the operands and the options that
 * its row of the usage table took. run and exec replace this process by
 * the program; they return only on failure. */
typedef int (*CommandFn)(const Paths *p, const Args *a, void *options);
int cmd_load(const Paths *p, const Args *a, void *options);
int cmd_add_call(const Paths *p, const Args *a, void *options);
int cmd_add_message(const Paths *p, const Args *a, void *options);
int cmd_add_contact(const Paths *p, const Args *a, void *options);
int cmd_set(const Paths *p, const Args *a, void *options);
int cmd_reset(const Paths *p, const Args *a, void *options);
int cmd_show(const Paths *p, const Args *a, void *options);
int cmd_run(const Paths *p, const Args *a, void *options);
int cmd_exec(const Paths *p, const Args *a, void *options);
int cmd_serve(const Paths *p, const Args *a, void *options);
int cmd_screenshot(const Paths *p, const Args *a, void *options);

/* --warn: the warning mode for every program a command starts; 0, or the
 * exit status after saying why it cannot be set. */
int warn_mode(int warn);
/* serve's work, for serve and screenshot: dir served until a stop. */
int serve_folder(const Paths *p, const char *dir, const ServeOptions *o);

#endif
