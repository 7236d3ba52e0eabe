/* The commands that change the device: load, add-call, add-message,
 * add-contact, set and reset. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "calllog.h"
#include "commands.h"
#include "phonebook_sim.h"
#include "sim_fields.h"
#include "sim_state.h"
#include "sim_tool.h"

/* Runs the tool's commands against the stored device and reports the outcome on standard output.
   Arguments are checked before store_open, so a usage error never touches the store. Once it is
   open, a command changes the device through the store_ and calllog_sim_ calls and prints what it
   did; cmd_show opens for reading only and just prints. The adding of a call or a message picks an
   id or index from what is already held, so each does this and the insertion under one hold of a
   lock. */
static const char *plural(int n, const char *one, const char *more) {
    return n == 1 ? one : more;
}

/* Whether load was given a state file where a description belongs: the
 * mix-up the other way round from a description given as the state. */
static int is_state_file(const char *path) {
    struct stat st;
    /* The tests run left to right, so calllog_sim_open is tried only on a regular file with
       something in it. */
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
           calllog_sim_open(path, CALLLOG_SIM_CHECK, NULL, 0) == 0;
}

/* This machine's time zone by name: TZ, else /etc/timezone, else what
 * /etc/localtime links to below zoneinfo/; "" when none names it. */
static void local_zone(char *out, size_t cap) {
    const char *tz = getenv("TZ");
    out[0] = '\0';
    if (tz != NULL && tz[0] != '\0') {
        /* A leading colon is allowed in TZ and is no part of the name: ":Europe/Berlin" gives
           "Europe/Berlin", which can then be compared with an export's zone. */
        snprintf(out, cap, "%.*s", (int)(cap - 1), tz[0] == ':' ? tz + 1 : tz);
        return;
    }
    FILE *f = fopen("/etc/timezone", "re");
    if (f != NULL) {
        if (fgets(out, (int)cap, f) == NULL)
            out[0] = '\0';
        /* Cuts at the first blank or line end, so "Europe/Berlin\n" loses its newline. An empty
           first line leaves "", and the search goes on to the link. */
        out[strcspn(out, " \t\r\n")] = '\0';
        fclose(f);
        if (out[0] != '\0')
            return;
    }
    char link[4096];
    /* readlink writes no NUL, so one byte is kept back for the one set below. */
    const ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
    if (n > 0) {
        link[n] = '\0';
        const char *z = strstr(link, "zoneinfo/");
        /* The 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
           "Europe/Berlin". A target without that part is taken whole. */
        snprintf(out, cap, "%.*s", (int)(cap - 1), z != NULL ? z + 9 : link);
    }
}

/* An export's local times belong to the zone it names: said when this
 * machine's differs, as every date would show shifted. */
static void note_zone(const char *file, const char *zone) {
    char here[256];
    local_zone(here, sizeof here);
    /* The names are compared as text, so two names of one zone, such as UTC and Etc/UTC, still
       bring the note. It is only advice: load goes on either way. */
    if (zone[0] == '\0' || strcmp(zone, here) == 0)
        return;
    fprintf(stderr,
            "%s: its times are local times of %s, and this zone is %s: to see them as the "
            "device did, set TZ=%s for load and for every run after it\n",
            file, zone, here[0] != '\0' ? here : "unknown", zone);
}

int cmd_load(const Paths *p, const Args *a, void *options) {
    (void)options;
    if (a->count != 1)
        return usage_error("load", "takes one FILE");
    const char *file = a->words[0];
    char err[TOOL_ERR_MAX];
    Device *d = device_parse_file(file, err, sizeof err);
    /* Asked only after parsing failed, so a file that reads as a description is loaded without
       this test. */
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
    /* The description is already parsed here, so a file that cannot be read as one leaves the
       store unopened. Either call may fail, and both leave their reason in err. */
    int rc = store_open(p, CALLLOG_SIM_WRITE, err, sizeof err) == 0 ? store_load(d, err, sizeof err)
                                                                    : -1;
    if (rc != 0) {
        device_free(d);
        return tool_fail(err);
    }
    /* Split as the queries see the calls: only finished ones pass type mask 7. */
    int finished = 0, running = 0;
    for (int i = 0; i < d->call_count; i++) {
        uint32_t type = d->calls[i].call_type;
        finished += type >= 1 && type <= 4;
        running += type == 5 || type == 6;
    }
    /* Whatever is in neither group: calls of types 1, 4, 5 and 9 give 2 finished, 1 running and 1
       other. When all calls are finished, the split is not printed. */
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

int cmd_add_call(const Paths *p, const Args *a, void *options) {
    CallOptions *o = options;
    /* A copy, so the name, date and id filled in below leave the parsed options as they were. */
    CallLogEntry e = o->entry;
    const int from_book = o->name_from_phonebook;
    if (from_book && (a->fields & SIM_CALL_FIELD_BIT(name)))
        return usage_error("add-call", "takes --name or --name-from-phonebook, not both");
    if (from_book && e.number[0] == '\0')
        return usage_error("add-call", "--name-from-phonebook needs --number");
    /* The bit says whether the field was given, whatever its value. The date and id below are told
       from missing ones in the same way. */
    if (!(a->fields & SIM_CALL_FIELD_BIT(call_type)))
        return usage_error("add-call", "needs --call_type (1 in, 2 missed, 3 rejected, 4 out, "
                                       "5 and 6 running)");
    if (!(a->fields & SIM_CALL_FIELD_BIT(date)))
        e.date = (int32_t)time(NULL);
    char err[TOOL_ERR_MAX];
    if (store_open(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return tool_fail(err);
    /* The device stores the name the phonebook had when it logged the call. */
    if (from_book) {
        /* The number may fill its field with no NUL after it: the precision bounds the read, and
           the extra byte holds the terminator. */
        char number[sizeof e.number + 1];
        snprintf(number, sizeof number, "%.*s", (int)sizeof e.number, e.number);
        /* Below 0 is an error and ends the command; 0 means no entry, and the call is still added,
           after a note. */
        const int found = store_book_name(number, e.name, sizeof e.name, err, sizeof err);
        if (found < 0)
            return tool_fail(err);
        if (found == 0)
            fprintf(stderr,
                    TOOL_NAME " add-call: the phonebook has no entry for %s: the call "
                              "gets no name\n",
                    number);
    }
    /* Held from reading the newest id until the positions are read back, so another holder of the
       lock cannot add a call in between: the id follows the newest one, and the positions printed
       are those of this call. */
    call_log_lock();
    if (!(a->fields & SIM_CALL_FIELD_BIT(id))) {
        const CallLogEntry *last = call_log_get_entry_by_pos_fast(call_log_get_newest_index());
        /* One above the newest call's id, so 42 after 41; an empty log starts at 1. */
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
    /* Early returns in this function leave the lock to cmd_add_message, which releases it whatever
       the result. */
    if (calllog_sim_message_count() >= CALLLOG_SIM_MAX_MESSAGES)
        return tool_fail("the answering machines hold no more messages");
    const int32_t tam = (int32_t)calllog_sim_message_tam(&m);
    static TamCall held[CALLLOG_SIM_MAX_MESSAGES];
    /* All of them: the service takes a request for tam -1 as one for every tam. */
    int n = store_read_messages(held, CALLLOG_SIM_MAX_MESSAGES, -1);
    const int next = next_message_index(held, n, (uint32_t)tam);
    /* DeleteTamCall and SetFlagOnTamCall name a message by tam and index. */
    for (int i = 0; i < n && (seen & SIM_MESSAGE_FIELD_BIT(index)); i++)
        if (calllog_sim_message_tam(&held[i]) == (uint32_t)tam && held[i].index == m.index)
            return tool_report(1, "add-message", "tam %d already holds message %u", (int)tam,
                               (unsigned)m.index);
    if (!(seen & SIM_MESSAGE_FIELD_BIT(index))) {
        /* The index is stored in 8 bits: 256 would become 0 in the cast below and could name
           another message. */
        if (next > 255)
            return tool_fail("no free index after 255: give --index");
        m.index = (uint8_t)next;
    }
    calllog_sim_add_message(&m);
    int count = calllog_sim_message_count();
    printf("added message %u of tam %d (%d %s)\n", (unsigned)m.index, (int)tam, count,
           plural(count, "message", "messages"));
    return 0;
}

int cmd_add_message(const Paths *p, const Args *a, void *options) {
    MessageOptions *o = options;
    TamCall m = o->message;
    if (!(a->fields & SIM_MESSAGE_FIELD_BIT(new))) {
        /* A message counts as new unless --new was given, whatever value it had. */
        const uint32_t is_new = 1;
        memcpy((unsigned char *)&m + offsetof(TamCall, is_new), &is_new, sizeof is_new);
    }
    char err[TOOL_ERR_MAX];
    /* One of these keys is enough to keep the current time out, so --day alone does not get its
       other parts from now. */
    const uint32_t date_keys = SIM_MESSAGE_FIELD_BIT(date) | SIM_MESSAGE_FIELD_BIT(day) |
                               SIM_MESSAGE_FIELD_BIT(month) | SIM_MESSAGE_FIELD_BIT(year) |
                               SIM_MESSAGE_FIELD_BIT(hour) | SIM_MESSAGE_FIELD_BIT(minute);
    if (!(a->fields & date_keys))
        value_tam_date("now", (unsigned char *)&m + offsetof(TamCall, day), err, sizeof err);
    if (store_open(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return tool_fail(err);
    /* The next free index is found and taken under one hold of the lock. */
    sim_lock();
    const int rc = add_message_held(a->fields, m);
    sim_unlock();
    return rc;
}

int cmd_add_contact(const Paths *p, const Args *a, void *options) {
    (void)a;
    ContactOptions *o = options;
    char err[TOOL_ERR_MAX];
    if (store_open(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return tool_fail(err);
    BookEntry e = {o->book, o->number, o->name};
    int count = 0;
    if (store_add_contact(&e, &count, err, sizeof err) != 0)
        return tool_fail(err);
    printf("added %s to phonebook %d (%d %s in all)\n", o->number, o->book, count,
           plural(count, "entry", "entries"));
    return 0;
}

int cmd_set(const Paths *p, const Args *a, void *options) {
    const SetOptions *o = options;
    /* The shift binds tighter than the &, so this picks out one option's bit. Going by the bit
       rather than the value lets 0 be set too. */
    const int firstsave = (a->given >> SET_FIRSTSAVE & 1) != 0;
    const int active = (a->given >> SET_ACTIVE & 1) != 0, today = (a->given >> SET_TODAY & 1) != 0;
    if (!firstsave && !active && !today)
        return usage_error("set", "needs --firstsave, --active or --today");
    char err[TOOL_ERR_MAX];
    if (store_open(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0)
        return tool_fail(err);
    if (firstsave)
        calllog_sim_set_firstsave(o->firstsave);
    if (active)
        calllog_sim_set_active_value(o->active);
    if (today)
        calllog_sim_set_today(o->today[0], o->today[1], o->today[2]);
    /* What was set, as scripts see it. */
    const char *sep = "";
    if (firstsave) {
        /* firstsave and active are read back from the device after the change, while today is
           printed from the options. */
        printf("firstsave %d", call_log_get_firstsave());
        sep = ", ";
    }
    if (active) {
        /* sep stays empty until something is printed, so --active alone gets no leading comma. */
        printf("%sactive %d", sep, call_log_get_active());
        sep = ", ";
    }
    if (today)
        printf("%stoday %d %d %d", sep, (int)o->today[0], (int)o->today[1], (int)o->today[2]);
    putchar('\n');
    return 0;
}

int cmd_reset(const Paths *p, const Args *a, void *options) {
    (void)a;
    (void)options;
    char err[TOOL_ERR_MAX];
    /* Static storage makes it all zero: no calls, messages or phonebook entries. store_load takes
       it just as cmd_load's parsed description. */
    static const Device empty;
    if (store_open(p, CALLLOG_SIM_WRITE, err, sizeof err) != 0 ||
        store_load(&empty, err, sizeof err) != 0)
        return tool_fail(err);
    printf("reset %s\n", p->state);
    return 0;
}

int cmd_show(const Paths *p, const Args *a, void *options) {
    (void)a;
    (void)options;
    char err[TOOL_ERR_MAX];
    return store_open(p, CALLLOG_SIM_READ, err, sizeof err) == 0 ? device_show(p) : tool_fail(err);
}
