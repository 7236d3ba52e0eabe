/* calllog-sim: load, change, show and use the simulated device from the
 * command line. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "calllog.h"
#include "phonebook_sim.h"
#include "sim_tool.h"

#define usage_error(cmd, ...) tool_report(2, (cmd), __VA_ARGS__)

/* A command's work: its arguments after the command's name. */
typedef int (*CommandFn)(const Paths *p, int argc, char **argv);

static int load_args(const Paths *p, int argc, char **argv);
static int cmd_add_call(const Paths *p, int argc, char **argv);
static int cmd_add_message(const Paths *p, int argc, char **argv);
static int cmd_add_contact(const Paths *p, int argc, char **argv);
static int cmd_set(const Paths *p, int argc, char **argv);
static int show_args(const Paths *p, int argc, char **argv);
static int reset_args(const Paths *p, int argc, char **argv);
static int run_args(const Paths *p, int argc, char **argv);
static int exec_args(const Paths *p, int argc, char **argv);
static int serve_args(const Paths *p, int argc, char **argv);
static int screenshot_args(const Paths *p, int argc, char **argv);

/* Each command's usage line, what it does and what runs it: help prints
 * them, one or all, and main dispatches from the same table, so a command
 * cannot be listed and then run another. */
typedef struct Usage {
    const char *name;
    const char *synopsis;
    const char *text;
    CommandFn run;       /* NULL for help, which needs no device */
    const Field *fields; /* the record's fields, listed after the text */
    const int *field_count;
} Usage;

static const Usage usages[] = {
    {"load", "load FILE", "replace the whole device by the description in FILE\n", load_args, NULL,
     NULL},
    {"add-call", "add-call --FIELD VALUE ... [--name-from-phonebook] [--latin1]",
     "add a call as the device does: the newest position moves\n"
     "on, wrapping from 399 to 0, and a full ring drops its\n"
     "oldest call; --call_type is needed, id defaults to the\n"
     "newest call's id + 1, date to now; --name-from-phonebook\n"
     "stores the name the phonebook has for --number, as the\n"
     "device does when it logs a call; --latin1 stores texts\n"
     "typed in UTF-8 in Latin-1\n",
     cmd_add_call, call_fields, &call_field_count},
    {"add-message", "add-message --FIELD VALUE ... [--latin1]",
     "add an answering-machine message; tam defaults to 0,\n"
     "index to the highest index of that tam + 1 (0 for its\n"
     "first message), new to 1, date to now; an index the tam\n"
     "already holds is refused; date, or its bytes day month\n"
     "year hour minute\n",
     cmd_add_message, message_fields, &message_field_count},
    {"add-contact", "add-contact --number N --name NAME [--book B] [--latin1]",
     "add NAME under the number N to phonebook B (0 when\n"
     "left out); show prints the entry, load takes it back;\n"
     "--latin1 stores a NAME typed in UTF-8 in Latin-1\n",
     cmd_add_contact, NULL, NULL},
    {"set", "set [--firstsave N] [--active N] [--today \"A B C\"]",
     "change the list's firstsave value, active flag or\n"
     "today's three counts\n",
     cmd_set, NULL, NULL},
    {"show", "show", "print the whole device as a description file\n", show_args, NULL, NULL},
    {"reset", "reset", "empty the device and its phonebook\n", reset_args, NULL, NULL},
    {"run", "run [--warn] SCRIPT [ARGS]",
     "run a Lua script against the device, in a private IPC\n"
     "namespace, with require \"libcallloglua\" and\n"
     "require \"calllog_sim\" working (no root needed); --warn\n"
     "says on stderr, with file and line, where a call is a\n"
     "mistake the module answers silently, changing no result\n",
     run_args, NULL, NULL},
    {"exec", "exec [--warn] COMMAND [ARGS]",
     "run any program the way run runs a script: an interactive\n"
     "lua5.1 or luajit, a test runner, a local web server\n",
     exec_args, NULL, NULL},
    {"serve", "serve [--warn] DIR [--port N]",
     "serve DIR at http://127.0.0.1:N/ (8080; 0 takes a free\n"
     "port) with busybox httpd, its *.lua files run as CGI\n"
     "pages against the device in one private IPC namespace;\n"
     "Ctrl-C stops it; --warn also says which pages print no\n"
     "header or text that is not UTF-8\n",
     serve_args, NULL, NULL},
    {"screenshot", "screenshot PAGE OUT.png [--width N]",
     "a picture of PAGE as headless Chromium shows it when serve\n"
     "runs PAGE's folder against the device, N pixels wide\n"
     "(1000); OUT.png must not exist yet\n",
     screenshot_args, NULL, NULL},
    {"help", "help [COMMAND]", "all commands, or one command's usage\n", NULL, NULL, NULL},
};
static const int usage_count = (int)(sizeof usages / sizeof usages[0]);

static const char usage_tail[] =
    "\n"
    "Options take --FIELD VALUE or --FIELD=VALUE; '-' and '_' in FIELD may be\n"
    "written either way or left out (--call-type, --call_type, --calltype).\n"
    "Dates: \"YYYY-MM-DD HH:MM[:SS]\" local time, now, now-90, now-2h (s m h d),\n"
    "  or seconds since 1970. Texts take \\xNN for any byte and \\\\ for \\.\n"
    "Numbers are printed as scripts see them: 32-bit signed.\n"
    "\n"
    "Files:\n"
    "  state      $" CALLLOG_SIM_ENV ", else ./" SIM_DEFAULT_STATE " (the device and its\n"
    "             phonebook, one file)\n"
    "  A file that is not a state file is never changed: the command stops and says\n"
    "  what the file seems to be.\n"
    "  interpreter for run: $" TOOL_LUA_ENV " (words as a shell splits them), else lua5.1\n"
    "\n"
    "The device's own interpreter, without a device: " TOOL_NAME " --device COMMAND ...\n"
    "  runs any command on a simulated device of the device's own (big-endian,\n"
    "  in $" DEVICE_STATE_ENV ", else ./" DEVICE_DEFAULT_STATE "), and every\n"
    "  script, the shell (--device exec lua) and the pages of serve with the device's\n"
    "  32-bit Lua and the device build of the module, under qemu-user. Numbers beyond\n"
    "  32 bits, dates after 2038 and huge strings behave there as on the device, not\n"
    "  as on this machine. Slower (qemu); scripts/device-kit.sh sets it up.\n"
    "\n"
    "The description format is explained in docs/calllog-sim.md and at the top of\n"
    "examples/small.device.\n";

static const Usage *find_usage(const char *name) {
    for (int i = 0; i < usage_count; i++)
        if (strcmp(usages[i].name, name) == 0)
            return &usages[i];
    return NULL;
}

/* The text's lines, each indented by pad. */
static void print_indented(const char *text, int pad) {
    for (const char *line = text; *line != '\0';) {
        const char *nl = strchr(line, '\n');
        int len = nl != NULL ? (int)(nl - line) : (int)strlen(line);
        printf("%*s%.*s\n", pad, "", len, line);
        line += len + (nl != NULL);
    }
}

/* "fields: ..." for a record's fields, in lines of at most 60 columns,
 * each indented by pad. */
static void print_fields(const Usage *u, int pad) {
    if (u->fields == NULL)
        return;
    int column = printf("%*sfields:", pad, "") - pad;
    for (int i = 0; i < *u->field_count; i++) {
        const char *key = u->fields[i].key;
        if (column + 1 + (int)strlen(key) > 60)
            column = printf("\n%*s%s", pad, "", key) - 1 - pad;
        else
            column += printf(" %s", key);
    }
    printf("\n");
}

static void print_usage(const Usage *u) {
    printf("Usage: " TOOL_NAME " %s\n\n", u->synopsis);
    print_indented(u->text, 2);
    print_fields(u, 2);
}

static int cmd_help(int argc, char **argv) {
    if (argc > 1)
        return usage_error(NULL, "help takes at most one COMMAND");
    if (argc == 1) {
        const Usage *u = find_usage(argv[0]);
        if (u == NULL)
            return usage_error(NULL, "help: no command \"%s\"", argv[0]);
        print_usage(u);
        return 0;
    }
    printf("Usage: " TOOL_NAME " COMMAND [ARGUMENTS]\n\n"
           "A simulated call-log device for trying scripts off the device.\n\nCommands:\n");
    for (int i = 0; i < usage_count; i++) {
        const char *text = usages[i].text;
        /* A short synopsis shares its line with the first line of the text. */
        if (strlen(usages[i].synopsis) < 21) {
            const char *nl = strchr(text, '\n');
            printf("  %-20s %.*s\n", usages[i].synopsis, (int)(nl - text), text);
            text = nl + 1;
        } else {
            printf("  %s\n", usages[i].synopsis);
        }
        print_indented(text, 23);
        print_fields(&usages[i], 23);
    }
    fputs(usage_tail, stdout);
    return 0;
}

static int is_help(const char *arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

static int error(const char *msg) {
    return tool_report(1, NULL, "%s", msg);
}

/* Option names compare with '-' and '_' left out. */
static int same_key(const char *given, const char *key) {
    for (;;) {
        while (*given == '-' || *given == '_')
            given++;
        while (*key == '-' || *key == '_')
            key++;
        if (*given != *key)
            return 0;
        if (*given == '\0')
            return 1;
        given++;
        key++;
    }
}

/* Removes every --NAME among the arguments (options that take no value)
 * and says how many there were. */
static int take_flag(int *argc, char **argv, const char *name) {
    int found = 0;
    for (int i = 0; i < *argc; i++)
        if (strncmp(argv[i], "--", 2) == 0 && same_key(argv[i] + 2, name)) {
            memmove(&argv[i], &argv[i + 1], (size_t)(*argc - i) * sizeof *argv);
            (*argc)--;
            i--;
            found++;
        }
    return found;
}

/* --latin1: the texts of the options are typed in UTF-8 and stored in
 * Latin-1, as the device stores names. The value as it goes on, in buf. */
static int g_latin1;

static const char *typed_text(const char *value, char *buf, size_t cap, char *err, size_t errcap) {
    if (!g_latin1)
        return value;
    return value_latin1(value, buf, cap, err, errcap) == 0 ? buf : NULL;
}

/* One option of a command: its name as given on the command line and its
 * value. Returns 0, or the exit status after printing the reason. */
typedef int (*OptionFn)(void *ctx, const char *key, const char *value);

/* --FIELD VALUE or --FIELD=VALUE for every command that takes options;
 * --help prints the command's usage (and returns -1: exit 0). */
static int parse_options(const char *cmd, int argc, char **argv, OptionFn fn, void *ctx) {
    for (int i = 0; i < argc; i++) {
        if (is_help(argv[i])) {
            print_usage(find_usage(cmd));
            return -1;
        }
        if (strncmp(argv[i], "--", 2) != 0 || argv[i][2] == '\0')
            return usage_error(cmd, "unexpected argument \"%s\"", argv[i]);
        char key[64];
        const char *eq = strchr(argv[i], '=');
        size_t len = eq != NULL ? (size_t)(eq - argv[i] - 2) : strlen(argv[i] + 2);
        if (len >= sizeof key)
            return usage_error(cmd, "no option \"%s\"", argv[i]);
        memcpy(key, argv[i] + 2, len);
        key[len] = '\0';
        const char *value;
        if (eq != NULL)
            value = eq + 1;
        else if (i + 1 < argc)
            value = argv[++i];
        else
            return usage_error(cmd, "--%s needs a value", key);
        int rc = fn(ctx, key, value);
        if (rc != 0)
            return rc;
    }
    return 0;
}

/* Options that set fields of a record. */
typedef struct FieldOptions {
    const char *cmd;
    const Field *table;
    int count;
    void *record;
    uint32_t seen;
} FieldOptions;

static int field_option(void *ctx, const char *key, const char *value) {
    FieldOptions *o = ctx;
    for (int f = 0; f < o->count; f++) {
        if (!same_key(key, o->table[f].key))
            continue;
        char err[TOOL_ERR_MAX], text[1024];
        if (o->table[f].kind == FIELD_TEXT &&
            (value = typed_text(value, text, sizeof text, err, sizeof err)) == NULL)
            return tool_report(1, o->cmd, "--%s: %s", o->table[f].key, err);
        if (field_set(&o->table[f], o->record, value, err, sizeof err) != 0) {
            return tool_report(1, o->cmd, "--%s: %s", o->table[f].key, err);
        }
        o->seen |= 1u << f;
        return 0;
    }
    const char *meant = tool_closest(key, o->table, sizeof *o->table, o->count);
    if (meant != NULL)
        return usage_error(o->cmd, "no field \"%s\": did you mean --%s?", key, meant);
    return usage_error(o->cmd, "no field \"%s\"", key);
}

static uint32_t bit(const Field *table, int count, const char *key) {
    return 1u << field_find(table, count, key);
}

/* How a command ends when parse_options stopped it: -1 (it printed the
 * usage for --help) ends it with status 0, else with parse_options' own. */
static int options_status(int rc) {
    return rc < 0 ? 0 : rc;
}

static const char *plural(int n, const char *one, const char *more) {
    return n == 1 ? one : more;
}

/* Whether load was given a state file where a description belongs: the
 * mix-up the other way round from a description given as the state. */
static int is_state_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
           calllog_sim_open(path, CALLLOG_SIM_CHECK, NULL, 0) == 0;
}

/* This machine's time zone by name: TZ, else /etc/timezone, else what
 * /etc/localtime links to below zoneinfo/; "" when none names it. */
static void local_zone(char *out, size_t cap) {
    const char *tz = getenv("TZ");
    out[0] = '\0';
    if (tz != NULL && tz[0] != '\0') {
        snprintf(out, cap, "%.*s", (int)(cap - 1), tz[0] == ':' ? tz + 1 : tz);
        return;
    }
    FILE *f = fopen("/etc/timezone", "re");
    if (f != NULL) {
        if (fgets(out, (int)cap, f) == NULL)
            out[0] = '\0';
        out[strcspn(out, " \t\r\n")] = '\0';
        fclose(f);
        if (out[0] != '\0')
            return;
    }
    char link[4096];
    const ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
    if (n > 0) {
        link[n] = '\0';
        const char *z = strstr(link, "zoneinfo/");
        snprintf(out, cap, "%.*s", (int)(cap - 1), z != NULL ? z + 9 : link);
    }
}

/* An export's local times belong to the zone it names: said when this
 * machine's differs, as every date would show shifted. */
static void note_zone(const char *file, const char *zone) {
    char here[256];
    local_zone(here, sizeof here);
    if (zone[0] == '\0' || strcmp(zone, here) == 0)
        return;
    fprintf(stderr,
            "%s: its times are local times of %s, and this zone is %s: to see them as the "
            "device did, set TZ=%s for load and for every run after it\n",
            file, zone, here[0] != '\0' ? here : "unknown", zone);
}

static int cmd_load(const Paths *p, const char *file) {
    char err[TOOL_ERR_MAX];
    Device *d = device_parse_file(file, err, sizeof err);
    if (d == NULL && is_state_file(file)) {
        fprintf(stderr, "%s is a state file, not a description: to use that device, set %s to it\n",
                file, sim_env(DEVICE_MODE_ENV) != NULL ? DEVICE_STATE_ENV : CALLLOG_SIM_ENV);
        return 1;
    }
    if (d == NULL) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    note_zone(file, d->zone);
    int rc = store_attach(p, CALLLOG_SIM_WRITE, err, sizeof err) == 0
                 ? store_load(d, err, sizeof err)
                 : -1;
    if (rc != 0) {
        device_free(d);
        return error(err);
    }
    /* Split as the queries see the calls: only finished ones pass type mask 7. */
    int finished = 0, running = 0;
    for (int i = 0; i < d->call_count; i++) {
        uint32_t type = d->calls[i].call_type;
        finished += type >= 1 && type <= 4;
        running += type == 5 || type == 6;
    }
    int other = d->call_count - finished - running;
    printf("loaded %s: %d %s (newest at position %d", file, d->call_count,
           plural(d->call_count, "call", "calls"), d->newest);
    if (running > 0 || other > 0) {
        printf("; %d finished", finished);
        if (running > 0)
            printf(", %d running", running);
        if (other > 0)
            printf(", %d of types no query selects", other);
    }
    printf("), %d %s, %d phonebook %s\n", d->message_count,
           plural(d->message_count, "message", "messages"), d->book_count,
           plural(d->book_count, "entry", "entries"));
    device_free(d);
    return 0;
}

static int cmd_add_call(const Paths *p, int argc, char **argv) {
    CallLogEntry e;
    memset(&e, 0, sizeof e);
    FieldOptions o = {"add-call", call_fields, call_field_count, &e, 0};
    g_latin1 = take_flag(&argc, argv, "latin1") > 0;
    const int from_book = take_flag(&argc, argv, "name-from-phonebook") > 0;
    int rc = parse_options(o.cmd, argc, argv, field_option, &o);
    if (rc != 0)
        return options_status(rc);
    if (from_book && (o.seen & bit(call_fields, call_field_count, "name")))
        return usage_error(o.cmd, "takes --name or --name-from-phonebook, not both");
    if (from_book && e.number[0] == '\0')
        return usage_error(o.cmd, "--name-from-phonebook needs --number");
    if (!(o.seen & bit(call_fields, call_field_count, "call_type")))
        return usage_error(o.cmd, "needs --call_type (1 in, 2 missed, 3 rejected, 4 out, "
                                  "5 and 6 running)");
    if (!(o.seen & bit(call_fields, call_field_count, "date")))
        e.date = (int32_t)time(NULL);
    char err[TOOL_ERR_MAX];
    if (store_attach(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return error(err);
    /* The device stores the name the phonebook had when it logged the call. */
    if (from_book) {
        char number[sizeof e.number + 1];
        snprintf(number, sizeof number, "%.*s", (int)sizeof e.number, e.number);
        const int found = store_book_name(number, e.name, sizeof e.name, err, sizeof err);
        if (found < 0)
            return error(err);
        if (found == 0)
            fprintf(stderr,
                    TOOL_NAME " add-call: the phonebook has no entry for %s: the call "
                              "gets no name\n",
                    number);
    }
    call_log_lock();
    if (!(o.seen & bit(call_fields, call_field_count, "id"))) {
        const CallLogEntry *last = call_log_get_entry_by_pos_fast(call_log_get_newest_index());
        e.id = last != NULL ? last->id + 1 : 1;
    }
    calllog_sim_push_call(&e);
    int newest = call_log_get_newest_index(), oldest = call_log_get_oldest_index();
    call_log_unlock();
    printf("added call %d at position %d (oldest at %d)\n", (int)(int32_t)e.id, newest, oldest);
    return 0;
}

/* add-message's work once the device is attached and held. */
static int add_message_held(uint32_t seen, TamCall m) {
    if (calllog_sim_message_count() >= CALLLOG_SIM_MAX_MESSAGES)
        return error("the answering machines hold no more messages");
    const int32_t tam = (int32_t)calllog_sim_message_tam(&m);
    static TamCall held[CALLLOG_SIM_MAX_MESSAGES];
    /* All of them: the service takes a request for tam -1 as one for every tam. */
    int n = store_read_messages(held, CALLLOG_SIM_MAX_MESSAGES, -1);
    const int next = next_message_index(held, n, (uint32_t)tam);
    /* DeleteTamCall and SetFlagOnTamCall name a message by tam and index. */
    for (int i = 0; i < n && (seen & bit(message_fields, message_field_count, "index")); i++)
        if (calllog_sim_message_tam(&held[i]) == (uint32_t)tam && held[i].index == m.index)
            return tool_report(1, "add-message", "tam %d already holds message %u", (int)tam,
                               (unsigned)m.index);
    if (!(seen & bit(message_fields, message_field_count, "index"))) {
        if (next > 255)
            return error("no free index after 255: give --index");
        m.index = (uint8_t)next;
    }
    calllog_sim_add_message(&m);
    int count = calllog_sim_message_count();
    printf("added message %u of tam %d (%d %s)\n", (unsigned)m.index, (int)tam, count,
           plural(count, "message", "messages"));
    return 0;
}

static int cmd_add_message(const Paths *p, int argc, char **argv) {
    TamCall m;
    memset(&m, 0, sizeof m);
    const uint32_t is_new = 1;
    memcpy((unsigned char *)&m + offsetof(TamCall, is_new), &is_new, sizeof is_new);
    FieldOptions o = {"add-message", message_fields, message_field_count, &m, 0};
    g_latin1 = take_flag(&argc, argv, "latin1") > 0;
    int rc = parse_options(o.cmd, argc, argv, field_option, &o);
    if (rc != 0)
        return options_status(rc);
    char err[TOOL_ERR_MAX];
    uint32_t date_keys = 0;
    const char *keys[] = {"date", "day", "month", "year", "hour", "minute"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        date_keys |= bit(message_fields, message_field_count, keys[i]);
    if (!(o.seen & date_keys))
        value_tam_date("now", (unsigned char *)&m + offsetof(TamCall, day), err, sizeof err);
    if (store_attach(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return error(err);
    /* The next free index is found and taken under one hold of the lock. */
    calllog_sim_hold();
    rc = add_message_held(o.seen, m);
    calllog_sim_release();
    return rc;
}

/* add-contact's options, each checked as a description's entry is. */
typedef struct ContactOptions {
    char number[256];
    char name[1024];
    int64_t book;
    int given; /* bits: 1 number, 2 name */
} ContactOptions;

static int contact_option(void *ctx, const char *key, const char *value) {
    ContactOptions *o = ctx;
    char err[TOOL_ERR_MAX];
    size_t len;
    if (same_key(key, "book")) {
        if (value_integer(value, INT32_MIN, INT32_MAX, &o->book, err, sizeof err) == 0)
            return 0;
    } else if (same_key(key, "number") || same_key(key, "name")) {
        int is_number = same_key(key, "number");
        char *out = is_number ? o->number : o->name;
        size_t cap = is_number ? sizeof o->number : sizeof o->name;
        char text[1024];
        if ((value = typed_text(value, text, sizeof text, err, sizeof err)) != NULL &&
            value_decode(value, out, cap, &len, err, sizeof err) == 0) {
            if (strlen(out) != len || strpbrk(out, "\t\r\n") != NULL)
                snprintf(err, sizeof err,
                         "a phonebook entry cannot hold tabs, line breaks or "
                         "NUL bytes");
            else if (is_number && len == 0)
                snprintf(err, sizeof err, "the number is empty");
            else {
                o->given |= is_number ? 1 : 2;
                return 0;
            }
        }
    } else {
        static const char *const names[] = {"number", "name", "book"};
        const char *meant = tool_closest(key, names, sizeof names[0], 3);
        return usage_error("add-contact",
                           "no option \"--%s\"%s%s%s (add-contact takes --number, "
                           "--name, --book)",
                           key, meant != NULL ? ": did you mean --" : "",
                           meant != NULL ? meant : "", meant != NULL ? "?" : "");
    }
    return tool_report(1, "add-contact", "--%s: %s", key, err);
}

static int cmd_add_contact(const Paths *p, int argc, char **argv) {
    ContactOptions o;
    memset(&o, 0, sizeof o);
    g_latin1 = take_flag(&argc, argv, "latin1") > 0;
    int rc = parse_options("add-contact", argc, argv, contact_option, &o);
    if (rc != 0)
        return options_status(rc);
    if ((o.given & 3) != 3)
        return usage_error("add-contact", "needs --number and --name");
    char err[TOOL_ERR_MAX];
    if (store_attach(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return error(err);
    BookEntry e = {(int)o.book, o.number, o.name};
    int count = 0;
    if (store_add_contact(&e, &count, err, sizeof err) != 0)
        return error(err);
    printf("added %s to phonebook %d (%d %s in all)\n", o.number, (int)o.book, count,
           plural(count, "entry", "entries"));
    return 0;
}

/* set's values, all checked before the first one is set. */
typedef struct SetOptions {
    int32_t values[3][3]; /* firstsave, active, today */
    int given[3];
} SetOptions;

static int set_option(void *ctx, const char *key, const char *value) {
    static const char *const names[] = {"firstsave", "active", "today"};
    SetOptions *o = ctx;
    int k = 0;
    while (k < 3 && !same_key(key, names[k]))
        k++;
    if (k == 3) {
        const char *meant = tool_closest(key, names, sizeof names[0], 3);
        return usage_error("set",
                           "no option \"--%s\"%s%s%s (set takes --firstsave, --active, --today)",
                           key, meant != NULL ? ": did you mean --" : "",
                           meant != NULL ? meant : "", meant != NULL ? "?" : "");
    }
    char err[TOOL_ERR_MAX];
    const int rc = value_numbers(value, k == 2 ? 3 : 1, o->values[k], err, sizeof err);
    if (rc != 0)
        return tool_report(1, "set", rc == -1 ? "--%s: %s" : "--%s %s", names[k], err);
    o->given[k] = 1;
    return 0;
}

static int cmd_set(const Paths *p, int argc, char **argv) {
    SetOptions o;
    memset(&o, 0, sizeof o);
    if (argc == 0)
        return usage_error("set", "needs --firstsave, --active or --today");
    int rc = parse_options("set", argc, argv, set_option, &o);
    if (rc != 0)
        return options_status(rc);
    char err[TOOL_ERR_MAX];
    if (store_attach(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return error(err);
    if (o.given[0])
        calllog_sim_set_firstsave(o.values[0][0]);
    if (o.given[1])
        calllog_sim_set_active_value(o.values[1][0]);
    if (o.given[2])
        calllog_sim_set_today(o.values[2][0], o.values[2][1], o.values[2][2]);
    /* What was set, as scripts see it. */
    const char *sep = "";
    if (o.given[0]) {
        printf("firstsave %d", call_log_get_firstsave());
        sep = ", ";
    }
    if (o.given[1]) {
        printf("%sactive %d", sep, call_log_get_active());
        sep = ", ";
    }
    if (o.given[2])
        printf("%stoday %d %d %d", sep, (int)o.values[2][0], (int)o.values[2][1],
               (int)o.values[2][2]);
    putchar('\n');
    return 0;
}

static int cmd_reset(const Paths *p) {
    char err[TOOL_ERR_MAX];
    static const Device empty;
    if (store_attach(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0 ||
        store_load(&empty, err, sizeof err) != 0)
        return error(err);
    printf("reset %s\n", p->state);
    return 0;
}

/* A command's one integer option, --NAME N within min..max. */
typedef struct IntOption {
    const char *name; /* first: tool_closest reads it as a name */
    const char *cmd;
    int64_t min, max;
    int value;
} IntOption;

static int int_option(void *ctx, const char *key, const char *value) {
    IntOption *o = ctx;
    if (!same_key(key, o->name)) {
        if (tool_closest(key, o, sizeof *o, 1) != NULL)
            return usage_error(o->cmd, "no option \"--%s\": did you mean --%s?", key, o->name);
        return usage_error(o->cmd, "no option \"--%s\"", key);
    }
    char err[TOOL_ERR_MAX];
    int64_t v;
    if (value_integer(value, o->min, o->max, &v, err, sizeof err) != 0)
        return tool_report(1, o->cmd, "--%s: %s", o->name, err);
    o->value = (int)v;
    return 0;
}

/* A leading --warn: the warning mode, for run, exec and serve. */
static int take_warn(int *argc, char ***argv) {
    if (*argc == 0 || strcmp((*argv)[0], "--warn") != 0)
        return 0;
    (*argc)--;
    (*argv)++;
    return setenv(WARN_ENV, "1", 1);
}

static int serve_args(const Paths *p, int argc, char **argv) {
    /* --warn before DIR, or among the options after it. */
    if (take_flag(&argc, argv, "warn") > 0 && setenv(WARN_ENV, "1", 1) != 0)
        return error("cannot set the warning mode");
    if (argc == 0 || strncmp(argv[0], "--", 2) == 0)
        return usage_error("serve", "needs a DIR");
    IntOption port = {"port", "serve", 0, 65535, SERVE_DEFAULT_PORT};
    int rc = parse_options("serve", argc - 1, argv + 1, int_option, &port);
    if (rc != 0)
        return options_status(rc);
    return cmd_serve(p, argv[0], port.value);
}

static int screenshot_args(const Paths *p, int argc, char **argv) {
    if (argc < 2 || strncmp(argv[0], "--", 2) == 0 || strncmp(argv[1], "--", 2) == 0)
        return usage_error("screenshot", "needs a PAGE and an OUT.png");
    IntOption width = {"width", "screenshot", 100, 10000, 1000};
    int rc = parse_options("screenshot", argc - 2, argv + 2, int_option, &width);
    if (rc != 0)
        return options_status(rc);
    return cmd_screenshot(p, argv[0], argv[1], width.value);
}

static int load_args(const Paths *p, int argc, char **argv) {
    return argc == 1 ? cmd_load(p, argv[0]) : usage_error("load", "takes one FILE");
}

static int show_args(const Paths *p, int argc, char **argv) {
    (void)argv;
    char err[TOOL_ERR_MAX];
    if (argc != 0)
        return usage_error("show", "takes no arguments");
    return store_attach(p, CALLLOG_SIM_READ, err, sizeof err) == 0 ? cmd_show(p) : error(err);
}

static int reset_args(const Paths *p, int argc, char **argv) {
    (void)argv;
    return argc == 0 ? cmd_reset(p) : usage_error("reset", "takes no arguments");
}

static int run_args(const Paths *p, int argc, char **argv) {
    if (take_warn(&argc, &argv) != 0)
        return error("cannot set the warning mode");
    return argc >= 1 ? cmd_run(p, argc, argv) : usage_error("run", "needs a SCRIPT");
}

/* argv ends with NULL, as main's does. */
static int exec_args(const Paths *p, int argc, char **argv) {
    if (take_warn(&argc, &argv) != 0)
        return error("cannot set the warning mode");
    return argc >= 1 ? cmd_exec(p, argv) : usage_error("exec", "needs a COMMAND");
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "--device") == 0) {
        if (argc < 3)
            return usage_error(NULL, "--device needs a command");
        return device_mode(argc - 2, argv + 2);
    }
    if (argc < 2)
        return usage_error(NULL, "a command is missing");
    const char *cmd = argv[1];
    /* serve's own parts, which it starts itself. */
    if (strcmp(cmd, "serve-server") == 0)
        return cmd_serve_server(argc - 2, argv + 2);
    if (strcmp(cmd, "serve-page") == 0)
        return cmd_serve_page(argc - 2, argv + 2);
    if (strcmp(cmd, "help") == 0 || is_help(cmd))
        return cmd_help(argc - 2, argv + 2);
    const Usage *usage = find_usage(cmd);
    if (usage == NULL || usage->run == NULL) {
        const char *meant = tool_closest(cmd, usages, sizeof usages[0], usage_count);
        if (meant != NULL)
            return usage_error(NULL, "unknown command \"%s\": did you mean \"%s\"?", cmd, meant);
        return usage_error(NULL, "unknown command \"%s\"", cmd);
    }
    /* The commands without options take --help only in first place: run
     * hands the rest to the script. */
    if (argc >= 3 && is_help(argv[2])) {
        print_usage(usage);
        return 0;
    }
    Paths paths;
    char err[TOOL_ERR_MAX];
    if (paths_resolve(&paths, err, sizeof err) != 0)
        return error(err);
    return usage->run(&paths, argc - 2, argv + 2);
}
