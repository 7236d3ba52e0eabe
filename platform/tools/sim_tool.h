/* calllog-sim: a command-line tool over the simulated device's store. The
 * parts share a device description, the field tables of its records and the
 * paths the tool works with. */
#ifndef CALLLOG_SIM_TOOL_H
#define CALLLOG_SIM_TOOL_H

#include <stddef.h>
#include <stdint.h>

#include "calllog_sim.h"
#include "sim_paths.h"

#define TOOL_NAME "calllog-sim"
#define TOOL_LUA_ENV "CALLLOG_SIM_LUA"
#define TOOL_ERR_MAX 512

/* --device: the device kit's file, and the device's own state file (the
 * host's CALLLOG_SIM_STATE never reaches it). */
#define DEVICE_KIT_ENV "CALLLOG_SIM_DEVICE_KIT"
#define DEVICE_STATE_ENV CALLLOG_SIM_DEVICE_STATE_ENV
#define DEVICE_DEFAULT_STATE "calllog-sim-device.state"
/* Set for the device build of the tool when --device started it: exec's
 * lua and lua5.1 then mean the device's interpreter. */
#define DEVICE_MODE_ENV CALLLOG_SIM_DEVICE_MODE_ENV
/* run --warn, exec --warn, serve --warn: the warning mode, and the
 * LUA_INIT the user had, which the mode's wrapper runs after itself. */
#define WARN_ENV "CALLLOG_SIM_WARN"
/* The build of this tool that runs natively, for serve's server and pages:
 * under --device the host's, which starts the device's; else this one. */
#define HELPER_ENV "CALLLOG_SIM_HELPER"
#define WARN_SCRIPT "calllog_warn.lua"
#define DEVICE_SCRIPT "calllog_device.lua"
#define USER_LUA_INIT_ENV "CALLLOG_SIM_LUA_INIT"

/* --- fields: one table per record kind, shared by files and options ------ */

typedef enum FieldKind {
    FIELD_UINT,      /* 1, 2 or 4 bytes at offset; 4 also taken signed */
    FIELD_TEXT,      /* NUL-terminated text of size bytes, NUL included */
    FIELD_CALL_DATE, /* int32 seconds since 1970 */
    FIELD_TAM_DATE   /* day, month, year, hour, minute bytes from offset on */
} FieldKind;

typedef struct Field {
    const char *key;
    FieldKind kind;
    size_t offset;
    size_t size;
} Field;

extern const Field call_fields[];
extern const Field message_fields[];
extern const int call_field_count;
extern const int message_field_count;

/* Index of key in the table, -1 when it has no such field. */
int field_find(const Field *table, int count, const char *key);
/* Sets one field of record from a value as written in a file or an option.
 * 0 on success; otherwise -1 with the reason in err. */
int field_set(const Field *f, void *record, const char *value, char *err, size_t cap);

/* Values: surrounding blanks trimmed, \xNN and \\ decoded. The decoded bytes
 * go to out (cap bytes, NUL added); -1 with the reason in err. */
int value_decode(const char *raw, char *out, size_t cap, size_t *len, char *err, size_t errcap);
/* text, typed in UTF-8, in Latin-1 into out (as the device stores names);
 * 0, or -1 with err naming the first character that Latin-1 lacks, or the
 * first byte that is no UTF-8. */
int value_latin1(const char *text, char *out, size_t cap, char *err, size_t errcap);
/* A whole integer in [min, max], decimal or 0x hex. */
int value_integer(const char *raw, int64_t min, int64_t max, int64_t *out, char *err, size_t cap);
/* "now", "now-90", "now-2h" (s, m, h, d); the result in seconds. */
int value_relative_time(const char *raw, int64_t *out);
/* Call dates: "YYYY-MM-DD HH:MM[:SS]" local time, "now[+-N[smhd]]" or
 * seconds since 1970, within 32 bits. */
int value_call_date(const char *raw, int32_t *out, char *err, size_t cap);
/* Message dates: as call dates, broken down into local time; a written date
 * is taken as it stands. */
int value_tam_date(const char *raw, unsigned char *out, char *err, size_t cap);
int value_days_in_month(int year, int month);

/* --- a whole device, as a description file gives it ---------------------- */

typedef CallLogSimBookEntry BookEntry;

typedef struct Device {
    int newest; /* ring positions of the newest and the oldest call */
    int oldest;
    int32_t firstsave;
    int32_t active;
    int32_t today[3];
    int call_count; /* calls[0] is the oldest, calls[call_count - 1] the newest */
    CallLogEntry calls[CALL_LOG_RING_SIZE];
    int positions[CALL_LOG_RING_SIZE]; /* the ring position of each call */
    int message_count;
    TamCall messages[CALLLOG_SIM_MAX_MESSAGES];
    int book_count;
    BookEntry *book;
    char zone[64]; /* an export's "# time zone: NAME" line, "" without one */
} Device;

/* Whether the file at path looks like a description: text, with a line
 * that starts one of its sections. */
int description_like(const char *path);
/* Reads a description file. NULL on failure, with "FILE:LINE: what" in err. */
Device *device_parse_file(const char *path, char *err, size_t cap);
void device_free(Device *d);

/* --- the store ----------------------------------------------------------- */

typedef struct Paths {
    char state[4096]; /* absolute */
} Paths;

/* The state file, by the default every user of the device shares. */
int paths_resolve(Paths *p, char *err, size_t cap);
/* Attaches the tool to the state file in a CALLLOG_SIM_* mode; -1 with err
 * set when the file is missing (READ) or is no state file of this build,
 * said as a description when it looks like one. */
int store_open(const Paths *p, int mode, char *err, size_t cap);
/* The name of the phonebook's first entry for number, in any book, into
 * name: 1, or 0 when the phonebook has none; -1 with err set. */
int store_book_name(const char *number, char *name, size_t cap, char *err, size_t errcap);

/* Replaces the whole device (call list, messages, phonebook) in one switch,
 * so a failure leaves everything as it was. */
int store_load(const Device *d, char *err, size_t cap);
/* Adds one entry to the device's phonebook; count gets the number of
 * entries now. 0, or -1 with err set. */
int store_add_contact(const BookEntry *entry, int *count, char *err, size_t cap);
/* The device's stored messages of machine tam (-1: all), in the order the
 * service hands them out, read from the store itself: the exchange, which a
 * test may have given faults or scripted replies, is the module's view of
 * them. The count. */
int store_read_messages(TamCall *out, int max, int tam);
/* Ring positions from the newest down to the oldest, as a walk sees them. */
int store_walk(int *positions, CallLogEntry *entries);

/* --- commands ------------------------------------------------------------ */

/* The whole device as a description file, on stdout, for a store the tool
 * is attached to. */
int device_show(const Paths *p);
/* A page's time limit, when serve --page-seconds does not give one. */
#define PAGE_SECONDS_ENV "CALLLOG_SIM_PAGE_SECONDS"
/* serve's server and its pages, as serve starts them; see serve.c, page.c. */
int cmd_serve_server(int argc, char **argv);
int cmd_serve_page(int argc, char **argv);
int cmd_serve_init(int argc, char **argv);
/* What serve's front tells serve-page of a request, through httpd's
 * environment, for the variables CGI/1.1 gives a page and httpd does not. */
#define PAGE_PROTOCOL_ENV "CALLLOG_SIM_REQUEST_PROTOCOL"
#define PAGE_LENGTH_ENV "CALLLOG_SIM_REQUEST_LENGTH"
#define PAGE_PATH_INFO_ENV "CALLLOG_SIM_PATH_INFO"
#define PAGE_REQUEST_URI_ENV "CALLLOG_SIM_REQUEST_URI"
/* The highest picture screenshot takes. */
#define SCREENSHOT_MAX_HEIGHT 16384
/* What browser_screenshot is asked for and finds. */
typedef struct BrowserShot {
    int width;
    int height; /* 0: as high as the page, at most max; the picture's, after */
    int max;
    int page_height; /* the page's own, after */
    int status;      /* of the page's answer; 0 when none came */
} BrowserShot;
/* url rendered once by headless Chromium at browser (its profile in
 * profile), as a PNG written to png. 0, or -1 with err set. */
int browser_screenshot(const char *browser, const char *profile, const char *url, BrowserShot *shot,
                       int png, char *err, size_t cap);

/* What run and exec share, for any command that starts programs against the
 * device. launch_prepare checks the state file (a missing folder or a file
 * that is no state file is refused, nothing is created) and sets up this
 * process's environment: CALLLOG_SIM_STATE (absolute), LD_LIBRARY_PATH with
 * the stand-ins, LUA_CPATH with the module and calllog_sim, both naming
 * this program's folder as it stands, or through a link of a private
 * folder of its own when the name holds a character they cannot carry
 * (; ? : $). 0, or -1 with err set. */
int launch_prepare(const Paths *p, char *err, size_t cap);
/* Removes that link and its folder, in the process that made them; a
 * launch_isolated that replaces such a process waits for its program and
 * removes them itself. A folder whose tool was killed outright is removed
 * by the next tool that makes one. */
void launch_cleanup(void);
/* dir as a search path can carry it, into out: dir itself when its name
 * holds none of specials, else that link to it (one a process). 0, or -1
 * with err set. */
int launch_path_name(const char *dir, const char *specials, char *out, size_t cap, char *err,
                     size_t errcap);
/* A new folder NAME.XXXXXX of this process's own into out: in $TMPDIR when
 * it is set, holds none of avoid (NULL: any name) and takes one, else in
 * /tmp. 0, or -1 with err naming where it tried and why it failed. */
int tool_temp_dir(const char *name, const char *avoid, char *out, size_t cap, char *err,
                  size_t errcap);
/* Replaces this process by args[0] (looked up in PATH), or, when it has made
 * such a link, runs it and waits, then removes the link and ends as it
 * ended. Returns -1 with err set only when it cannot. */
int launch_exec(char *const args[], char *err, size_t cap);
/* The folder this program lies in; 0, or -1 when it cannot be told. */
int tool_dir(char *dir, size_t cap);
/* This program's own file; 0, or -1 when it cannot be told. */
int tool_path(char *path, size_t cap);
/* Where name runs from: itself when it holds a '/', else the first
 * executable of that name on PATH (the usual folders without one), into
 * out; 0, or -1 when there is none. */
int tool_find_program(const char *name, char *out, size_t cap);
/* Replaces this process by argv[0] (looked up in PATH) under unshare, in
 * namespaces of its own (LAUNCH_IPC: IPC; LAUNCH_PID: processes, whose
 * first one ending ends them all), without root rights; returns -1 with err
 * set only when it cannot. */
/* Whether name can run (see tool_find_program): 0, or -1 with err saying
 * why not and how to get it. */
int launch_runnable(const char *name, char *err, size_t cap);
#define LAUNCH_IPC 1
#define LAUNCH_PID 2
int launch_isolated(char *const argv[], int how, char *err, size_t cap);
/* Whether unshare makes those namespaces here, tried with true before a
 * command starts its program: a system may refuse a user namespace, and
 * unshare's own message says only that. 0, or -1 with err set to what it
 * said and what to do. */
int launch_check(int how, char *err, size_t cap);
/* The interpreter's words, from CALLLOG_SIM_LUA (split into words as a
 * shell splits them, by wordexp: quotes keep blanks in a word; no command is
 * run), else lua5.1; words ends with NULL. The count, or -1 with err set. */
int launch_interpreter(char **words, int max, char *err, size_t cap);

/* The name among count items (each starting with its name, stride bytes
 * apart) that word is most likely a slip of, or NULL when none is close. */
const char *tool_closest(const char *word, const void *items, size_t stride, int count);

/* Every message the tool prints for its user when something is wrong:
 * "calllog-sim[ CMD]: what", on stderr; a usage mistake (status 2) adds
 * where the command's usage is. Returns status, the exit status to give.
 * (The library and the description parser hand their reasons back in a
 * buffer instead: they print nothing.) */

__attribute__((format(printf, 3, 4))) int tool_report(int status, const char *cmd, const char *fmt,
                                                      ...);
/* A usage mistake, and any other failure with its reason as it stands. */
#define usage_error(cmd, ...) tool_report(2, (cmd), __VA_ARGS__)
#define tool_fail(reason) tool_report(1, NULL, "%s", (reason))

/* Exactly want 32-bit numbers (each -2147483648 to 4294967295, taken as its
 * 32 bits) separated by blanks, as set --today and a description's today
 * take them: 0, or -1 with the reason in err. */
int value_numbers(const char *raw, int want, int32_t *out, char *err, size_t cap);

/* The index a new message of machine tam gets: the highest it holds + 1, 0
 * for its first; above 255 when there is none left. */
int next_message_index(const TamCall *messages, int count, uint32_t tam);

/* calllog-sim --device ARGS: replaces this process by the device build of
 * the tool under qemu-user, on the device's own files; returns only on
 * failure, with the exit status. */
int device_mode(int argc, char **argv);

/* Writes text as a value that value_decode gives back unchanged. */
void print_value(const char *s, size_t len);

#endif
