/* show: the whole device, written as a description file that load takes back. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "calllog.h"
#include "phonebook_sim.h"
#include "sim_tool.h"
#include "utf8.h"

/* Bytes that a file cannot carry as they are become \xNN: controls, blanks
 * at either end, bytes outside valid UTF-8, and in a key the characters that
 * would make the line a comment, a section or split it. */
static void print_text(const char *text, size_t len, int key) {
    const unsigned char *s = (const unsigned char *)text;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = s[i];
        size_t seq = c >= 0x80 ? utf8_sequence(s + i, len - i) : 0;
        if (seq > 0) {
            fwrite(s + i, 1, seq, stdout);
            i += seq - 1;
        } else if (c == '\\') {
            fputs("\\\\", stdout);
        } else if (c < 0x20 || c >= 0x7f || ((c == ' ' || c == '\t') && (i == 0 || i + 1 == len)) ||
                   (key && (c == '=' || (i == 0 && (c == '#' || c == '[')))) ||
                   /* what load would take for quotes around a value or a
                    * comment after it, and warn of */
                   (!key && i == 0 && (c == '"' || c == '\'') && len >= 2 && s[len - 1] == c) ||
                   (!key && c == '#' && i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t'))) {
            printf("\\x%02X", c);
        } else {
            putchar(c);
        }
    }
}

void print_value(const char *s, size_t len) {
    print_text(s, len, 0);
}

static uint32_t read_uint(const unsigned char *p, size_t size) {
    uint8_t b;
    uint16_t h;
    uint32_t w;
    if (size == 1) {
        memcpy(&b, p, 1);
        return b;
    }
    if (size == 2) {
        memcpy(&h, p, 2);
        return h;
    }
    memcpy(&w, p, 4);
    return w;
}

/* Bytes that a written date gives back: a real day of 2000..2099. */
static int tam_date_valid(const unsigned char *d) {
    return d[1] >= 1 && d[1] <= 12 && d[2] < 100 && d[0] >= 1 &&
           d[0] <= value_days_in_month(2000 + d[2], d[1]) && d[3] < 24 && d[4] < 60;
}

/* Whether local time shows the same at another second nearby, as in the
 * hour that repeats when clocks go back (by 30 minutes up to 2 hours). */
static int repeated_local_time(time_t t, const struct tm *tm) {
    static const int shifts[] = {-7200, -3600, -1800, 1800, 3600, 7200};
    for (size_t i = 0; i < sizeof shifts / sizeof shifts[0]; i++) {
        time_t other = t + shifts[i];
        struct tm o;
        if (localtime_r(&other, &o) != NULL && o.tm_year == tm->tm_year && o.tm_mon == tm->tm_mon &&
            o.tm_mday == tm->tm_mday && o.tm_hour == tm->tm_hour && o.tm_min == tm->tm_min &&
            o.tm_sec == tm->tm_sec)
            return 1;
    }
    return 0;
}

/* Local time where it names this one second, else seconds since 1970. */
static void print_call_date(const char *key, int32_t t) {
    time_t tt = t;
    struct tm tm;
    char buf[32], err[TOOL_ERR_MAX];
    int32_t back;
    if (localtime_r(&tt, &tm) != NULL && strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) {
        if (repeated_local_time(tt, &tm)) {
            printf("# %s: %s local time, which occurs twice here\n", key, buf);
        } else if (value_call_date(buf, &back, err, sizeof err) == 0 && back == t) {
            printf("%s = %s\n", key, buf);
            return;
        } else {
            printf("# %s: %s local time, which names another second here\n", key, buf);
        }
    }
    printf("%s = %d\n", key, (int)t);
}

/* One record; empty texts are left out, the message date is written whole
 * when its bytes make a date and byte by byte otherwise. */
static void print_record(const Field *table, int count, const void *record) {
    const unsigned char *base = record;
    int whole_date = 0;
    for (int i = 0; i < count; i++)
        if (table[i].kind == FIELD_TAM_DATE)
            whole_date = tam_date_valid(base + table[i].offset);
    for (int i = 0; i < count; i++) {
        const Field *f = &table[i];
        const unsigned char *p = base + f->offset;
        switch (f->kind) {
        case FIELD_UINT:
            if (table == message_fields && f->offset >= offsetof(TamCall, day) &&
                f->offset <= offsetof(TamCall, minute) && whole_date)
                break;
            if (f->size == 4) /* as a script sees it */
                printf("%s = %d\n", f->key, (int)(int32_t)read_uint(p, f->size));
            else
                printf("%s = %u\n", f->key, (unsigned)read_uint(p, f->size));
            break;
        case FIELD_TEXT: {
            size_t len = strnlen((const char *)p, f->size);
            if (len == 0)
                break;
            printf("%s = ", f->key);
            print_value((const char *)p, len);
            putchar('\n');
            break;
        }
        case FIELD_CALL_DATE: {
            int32_t t;
            memcpy(&t, p, sizeof t);
            print_call_date(f->key, t);
            break;
        }
        case FIELD_TAM_DATE:
            if (whole_date)
                printf("%s = 20%02u-%02u-%02u %02u:%02u\n", f->key, p[2], p[1], p[0], p[3], p[4]);
            break;
        }
    }
}

static int in_ring(int pos) {
    return calllog_sim_in_ring(pos);
}

/* A position outside the ring cannot be written; the comment says so. */
static void print_position(const char *key, int pos) {
    if (in_ring(pos))
        printf("%s = %d\n", key, pos);
    else
        printf("# %s position %d lies outside the ring 0..%d and cannot be written\n", key, pos,
               CALL_LOG_RING_SIZE - 1);
}

/* The calls as the walk from the newest position sees them, oldest first.
 * Where entries lie off that walk, every entry of the ring is written with
 * its position instead, in ring order ending at the newest position. */
static void show_calls(void) {
    static int pos[CALL_LOG_RING_SIZE];
    static CallLogEntry walk[CALL_LOG_RING_SIZE];
    int n = store_walk(pos, walk);
    int newest = call_log_get_newest_index();
    int oldest = call_log_get_oldest_index();
    int present = 0;
    for (int p = 0; p < CALL_LOG_RING_SIZE; p++)
        present += call_log_get_entry_by_pos_fast(p) != NULL;
    int32_t today[3];
    call_log_get_calls_today(0, &today[0], &today[1], &today[2]);

    if (n == 0)
        printf("# Call list: empty\n");
    else
        /* The last call of the walk is the oldest one only where the walk
         * ends at the oldest position. */
        printf("# Call list: %d call%s, newest at position %d, %s %d%s\n", n, n == 1 ? "" : "s",
               pos[0], pos[n - 1] == oldest ? "oldest at" : "the walk's last at", pos[n - 1],
               pos[n - 1] > pos[0] ? " (the ring has wrapped)" : "");
    if (n > 0 && n < CALL_LOG_RING_SIZE && pos[n - 1] != oldest)
        printf("# The walk stops at empty position %d before the oldest position, %d.\n",
               pos[n - 1] == 0 ? CALL_LOG_RING_SIZE - 1 : pos[n - 1] - 1, oldest);
    if (present > n)
        printf("# %d more entr%s off the walk from the newest position: every call is "
               "written with its position.\n",
               present - n, present - n == 1 ? "y lies" : "ies lie");
    printf("[device]\n");
    print_position("newest", newest);
    print_position("oldest", oldest);
    printf("firstsave = %d\nactive = %d\ntoday = %d %d %d\n", call_log_get_firstsave(),
           call_log_get_active(), today[0], today[1], today[2]);
    if (present == n) {
        for (int i = n - 1; i >= 0; i--) {
            printf("\n# position %d%s\n[call]\n", pos[i],
                   i == 0       ? ", the newest"
                   : i == n - 1 ? ", the oldest"
                                : "");
            print_record(call_fields, call_field_count, &walk[i]);
        }
        return;
    }
    int last = in_ring(newest) ? newest : CALL_LOG_RING_SIZE - 1;
    for (int k = 1; k <= CALL_LOG_RING_SIZE; k++) {
        int p = (last + k) % CALL_LOG_RING_SIZE;
        call_log_lock();
        const CallLogEntry *e = call_log_get_entry_by_pos_fast(p);
        CallLogEntry copy;
        if (e != NULL)
            copy = *e;
        call_log_unlock();
        if (e == NULL)
            continue;
        printf("\n# position %d%s\n[call]\nposition = %d\n", p,
               p == newest   ? ", the newest"
               : p == oldest ? ", the oldest"
                             : "",
               p);
        print_record(call_fields, call_field_count, &copy);
    }
}

/* What a test has set on the exchange, which a description cannot hold:
 * the stored messages below are the device's all the same. */
static void show_exchange_settings(void) {
    int fail_open, fail_send, fail_recv_after;
    calllog_sim_get_faults(&fail_open, &fail_send, &fail_recv_after);
    const int scripted = calllog_sim_script_count();
    if (fail_open)
        printf("# The exchange is set to fail at its opening.\n");
    if (fail_send)
        printf("# The exchange is set to fail at its request.\n");
    if (fail_recv_after >= 0)
        printf("# The exchange is set to fail after %d repl%s.\n", fail_recv_after,
               fail_recv_after == 1 ? "y" : "ies");
    if (scripted > 0)
        printf("# The exchange answers with %d scripted repl%s, not these messages.\n", scripted,
               scripted == 1 ? "y" : "ies");
}

static void show_messages(void) {
    static TamCall messages[CALLLOG_SIM_MAX_MESSAGES];
    int n = store_read_messages(messages, CALLLOG_SIM_MAX_MESSAGES, -1);
    printf("\n# Answering machines: %d message%s\n", n, n == 1 ? "" : "s");
    show_exchange_settings();
    for (int i = 0; i < n; i++) {
        printf("[message]\n");
        print_record(message_fields, message_field_count, &messages[i]);
        if (i + 1 < n)
            putchar('\n');
    }
}

/* The phonebook as the plug-in reads it, as it was when the device was
 * read, under the same hold of the lock. */
static void show_phonebook(void) {
    size_t len_copy = 0;
    char *text = calllog_sim_read_phonebook(&len_copy);
    printf("\n# Phonebook%s\n", text == NULL ? ": cannot be read" : "");
    size_t at = 0;
    int lineno = 0, book = 0, have_book = 0;
    for (char *line; (line = phonebook_sim_next_line(text, len_copy, &at)) != NULL;) {
        lineno++;
        int entry_book;
        char *number, *name;
        const int kind = phonebook_sim_parse_line(line, &entry_book, &number, &name);
        if (kind == 0)
            continue;
        if (kind < 0) {
            printf("# line %d is not book<TAB>number<TAB>name\n", lineno);
            continue;
        }
        if (*number == '\0') {
            printf("# line %d has an empty number, which a description cannot hold\n", lineno);
            continue;
        }
        if (!have_book || entry_book != book) {
            printf("%s[phonebook %d]\n", have_book ? "\n" : "", entry_book);
            book = entry_book;
            have_book = 1;
        }
        print_text(number, strlen(number), 1);
        fputs(" = ", stdout);
        print_value(name, strlen(name));
        putchar('\n');
    }
    free(text);
}

int device_show(const Paths *p) {
    printf("# Simulated device: %s\n", p->state);
    show_calls();
    show_messages();
    show_phonebook();
    return fflush(stdout) == 0 ? 0 : 1;
}
