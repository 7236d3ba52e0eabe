/* calllog-sim: load, change, show and use the simulated device from the
 * command line. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "calllog.h"
#include "phonebook_sim.h"
#include "sim_tool.h"

static const char usage_text[] =
    "Usage: " TOOL_NAME " COMMAND [ARGUMENTS]\n"
    "\n"
    "A simulated call-log device for trying scripts off the device.\n"
    "\n"
    "Commands:\n"
    "  load FILE            replace the whole device by the description in FILE\n"
    "  add-call --FIELD VALUE ...\n"
    "                       add a call as the device does: the newest position moves\n"
    "                       on, wrapping from 399 to 0, and a full ring drops its\n"
    "                       oldest call; --call_type is needed, id defaults to the\n"
    "                       newest call's id + 1, date to now\n"
    "  add-message --FIELD VALUE ...\n"
    "                       add an answering-machine message; tam defaults to 0,\n"
    "                       index to the next free one of that tam, date to now\n"
    "  set [--firstsave N] [--active N] [--today \"A B C\"]\n"
    "                       change the list's firstsave value, active flag or\n"
    "                       today's counts\n"
    "  show                 print the whole device as a description file\n"
    "  reset                empty the device and its phonebook\n"
    "  run SCRIPT [ARGS]    run a Lua script against the device, in a private IPC\n"
    "                       namespace, with require \"libcallloglua\" and\n"
    "                       require \"calllog_sim\" working (no root needed)\n"
    "  help                 this text\n"
    "\n"
    "Call fields: id call_type port number name date duration chargeunits\n"
    "  number_type port_name msn_type msn msn_name path\n"
    "Message fields: tam index new duration number called_pty path date\n"
    "  (or day month year hour minute)\n"
    "Dates: \"YYYY-MM-DD HH:MM[:SS]\" local time, now, now-90, now-2h (s m h d),\n"
    "  or seconds since 1970. Texts take \\xNN for any byte and \\\\ for \\.\n"
    "\n"
    "Files:\n"
    "  state      $" CALLLOG_SIM_ENV ", else ./" TOOL_DEFAULT_STATE "\n"
    "  phonebook  $" PHONEBOOK_SIM_ENV ", else the state file's name + " TOOL_PHONEBOOK_SUFFIX "\n"
    "  interpreter for run: $" TOOL_LUA_ENV ", else lua5.1\n"
    "\n"
    "The description format is explained in docs/calllog-sim.md and at the top of\n"
    "examples/small.device.\n";

__attribute__((format(printf, 1, 2))) static int usage_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, TOOL_NAME ": ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n(" TOOL_NAME " help shows the commands)\n");
    va_end(ap);
    return 2;
}

static int error(const char *msg) {
    fprintf(stderr, TOOL_NAME ": %s\n", msg);
    return 1;
}

/* --FIELD VALUE or --FIELD=VALUE, '-' and '_' alike in FIELD. The fields
 * given are marked in seen. */
static int parse_options(const char *cmd, int argc, char **argv, const Field *table, int count,
                         void *record, uint32_t *seen) {
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "--", 2) != 0)
            return usage_error("unexpected argument \"%s\"", argv[i]);
        char key[64];
        snprintf(key, sizeof key, "%s", argv[i] + 2);
        char *eq = strchr(key, '=');
        const char *value;
        if (eq != NULL) {
            *eq = '\0';
            value = strchr(argv[i], '=') + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return usage_error("%s needs a value", argv[i]);
        }
        for (char *c = key; *c; c++)
            if (*c == '-')
                *c = '_';
        int f = field_find(table, count, key);
        if (f < 0) {
            fprintf(stderr, TOOL_NAME " %s: no field \"%s\"\n", cmd, key);
            return 2;
        }
        char err[TOOL_ERR_MAX];
        if (field_set(&table[f], record, value, err, sizeof err) != 0) {
            fprintf(stderr, TOOL_NAME " %s: --%s: %s\n", cmd, key, err);
            return 1;
        }
        *seen |= 1u << f;
    }
    return 0;
}

static uint32_t bit(const Field *table, int count, const char *key) {
    return 1u << field_find(table, count, key);
}

static int cmd_load(const Paths *p, const char *file) {
    char err[TOOL_ERR_MAX];
    Device *d = device_parse_file(file, err, sizeof err);
    if (d == NULL) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    int rc = store_attach(p, err, sizeof err) == 0 ? store_load(p, d, err, sizeof err) : -1;
    if (rc != 0) {
        device_free(d);
        return error(err);
    }
    printf("loaded %s: %d call%s (newest at position %d), %d message%s, %d phonebook entr%s\n",
           file, d->call_count, d->call_count == 1 ? "" : "s", d->newest, d->message_count,
           d->message_count == 1 ? "" : "s", d->book_count, d->book_count == 1 ? "y" : "ies");
    device_free(d);
    return 0;
}

static int cmd_add_call(const Paths *p, int argc, char **argv) {
    CallLogEntry e;
    memset(&e, 0, sizeof e);
    uint32_t seen = 0;
    int rc = parse_options("add-call", argc, argv, call_fields, call_field_count, &e, &seen);
    if (rc != 0)
        return rc;
    if (!(seen & bit(call_fields, call_field_count, "call_type")))
        return usage_error("add-call needs --call_type (1 in, 2 missed, 3 rejected, 4 out, "
                           "5 and 6 running)");
    if (!(seen & bit(call_fields, call_field_count, "date")))
        e.date = (int32_t)time(NULL);
    char err[TOOL_ERR_MAX];
    if (store_attach(p, err, sizeof err) != 0)
        return error(err);
    call_log_lock();
    if (!(seen & bit(call_fields, call_field_count, "id"))) {
        const CallLogEntry *last = call_log_get_entry_by_pos_fast(call_log_get_newest_index());
        e.id = last != NULL ? last->id + 1 : 1;
    }
    calllog_sim_push_call(&e);
    int newest = call_log_get_newest_index(), oldest = call_log_get_oldest_index();
    call_log_unlock();
    printf("added call %u at position %d (oldest at %d)\n", (unsigned)e.id, newest, oldest);
    return 0;
}

static int cmd_add_message(const Paths *p, int argc, char **argv) {
    TamCall m;
    memset(&m, 0, sizeof m);
    uint32_t seen = 0;
    int rc =
        parse_options("add-message", argc, argv, message_fields, message_field_count, &m, &seen);
    if (rc != 0)
        return rc;
    char err[TOOL_ERR_MAX];
    uint32_t date_keys = 0;
    const char *keys[] = {"date", "day", "month", "year", "hour", "minute"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        date_keys |= bit(message_fields, message_field_count, keys[i]);
    if (!(seen & date_keys))
        value_tam_date("now", (unsigned char *)&m + offsetof(TamCall, day), err, sizeof err);
    if (store_attach(p, err, sizeof err) != 0)
        return error(err);
    if (calllog_sim_message_count() >= CALLLOG_SIM_MAX_MESSAGES)
        return error("the answering machines hold no more messages");
    uint32_t tam;
    memcpy(&tam, (unsigned char *)&m + offsetof(TamCall, tam), sizeof tam);
    if (!(seen & bit(message_fields, message_field_count, "index"))) {
        static TamCall held[CALLLOG_SIM_MAX_MESSAGES];
        int n = store_read_messages(held, CALLLOG_SIM_MAX_MESSAGES, (int32_t)tam);
        int next = 0;
        for (int i = 0; i < n; i++)
            if (held[i].index >= next)
                next = held[i].index + 1;
        if (next > 255)
            return error("no free index after 255: give --index");
        m.index = (uint8_t)next;
    }
    calllog_sim_add_message(&m);
    printf("added message %u of tam %u (%d messages)\n", (unsigned)m.index, (unsigned)tam,
           calllog_sim_message_count());
    return 0;
}

/* One number for --firstsave and --active, three for --today. */
static int set_values(const char *opt, const char *value, int want, int32_t *out) {
    char buf[256], err[TOOL_ERR_MAX];
    snprintf(buf, sizeof buf, "%s", value);
    char *save = NULL;
    int n = 0;
    for (char *w = strtok_r(buf, " \t", &save); w != NULL; w = strtok_r(NULL, " \t", &save)) {
        int64_t v;
        if (n == want)
            n++;
        else if (value_integer(w, INT32_MIN, UINT32_MAX, &v, err, sizeof err) == 0)
            out[n++] = (int32_t)(uint32_t)v;
        else
            return fprintf(stderr, TOOL_NAME " set: %s: %s\n", opt, err), -1;
    }
    if (n != want)
        return fprintf(stderr, TOOL_NAME " set: %s takes %s\n", opt,
                       want == 3 ? "three numbers" : "one number"),
               -1;
    return 0;
}

/* Every value is checked before the first one is set. */
static int cmd_set(const Paths *p, int argc, char **argv) {
    static const char *const opts[] = {"--firstsave", "--active", "--today"};
    int32_t values[3][3];
    int given[3] = {0, 0, 0};
    if (argc == 0)
        return usage_error("set needs --firstsave, --active or --today");
    for (int i = 0; i < argc; i += 2) {
        int k = 0;
        while (k < 3 && strcmp(argv[i], opts[k]) != 0)
            k++;
        if (k == 3 || i + 1 >= argc)
            return usage_error("set takes --firstsave N, --active N and --today \"A B C\", not "
                               "\"%s\"",
                               argv[i]);
        if (set_values(argv[i], argv[i + 1], k == 2 ? 3 : 1, values[k]) != 0)
            return 1;
        given[k] = 1;
    }
    char err[TOOL_ERR_MAX];
    if (store_attach(p, err, sizeof err) != 0)
        return error(err);
    if (given[0])
        calllog_sim_set_firstsave(values[0][0]);
    if (given[1])
        calllog_sim_set_active_value(values[1][0]);
    if (given[2])
        calllog_sim_set_today(values[2][0], values[2][1], values[2][2]);
    printf("firstsave %d, active %d\n", call_log_get_firstsave(), call_log_get_active());
    return 0;
}

static int cmd_reset(const Paths *p) {
    char err[TOOL_ERR_MAX];
    if (store_attach(p, err, sizeof err) != 0 ||
        store_write_phonebook(p->phonebook, NULL, 0, err, sizeof err) != 0)
        return error(err);
    calllog_sim_reset();
    printf("reset %s\n", p->state);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2)
        return usage_error("a command is missing");
    const char *cmd = argv[1];
    if (strcmp(cmd, "help") == 0 || strcmp(cmd, "--help") == 0 || strcmp(cmd, "-h") == 0) {
        fputs(usage_text, stdout);
        return 0;
    }
    Paths paths;
    char err[TOOL_ERR_MAX];
    if (paths_resolve(&paths, err, sizeof err) != 0)
        return error(err);
    if (strcmp(cmd, "load") == 0)
        return argc == 3 ? cmd_load(&paths, argv[2]) : usage_error("load takes one FILE");
    if (strcmp(cmd, "add-call") == 0)
        return cmd_add_call(&paths, argc - 2, argv + 2);
    if (strcmp(cmd, "add-message") == 0)
        return cmd_add_message(&paths, argc - 2, argv + 2);
    if (strcmp(cmd, "set") == 0)
        return cmd_set(&paths, argc - 2, argv + 2);
    if (strcmp(cmd, "show") == 0 || strcmp(cmd, "reset") == 0) {
        if (argc != 2)
            return usage_error("%s takes no arguments", cmd);
        if (cmd[0] == 'r')
            return cmd_reset(&paths);
        return store_attach(&paths, err, sizeof err) == 0 ? cmd_show(&paths) : error(err);
    }
    if (strcmp(cmd, "run") == 0)
        return argc >= 3 ? cmd_run(&paths, argc - 2, argv + 2) : usage_error("run needs a SCRIPT");
    return usage_error("unknown command \"%s\"", cmd);
}
