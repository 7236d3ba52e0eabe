/* The tool's side of the simulated device: where its files are, loading a
 * whole description, and reading the device the way the service hands it out. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "calllog.h"
#include "phonebook_sim.h"
#include "sim_paths.h"
#include "sim_state.h"
#include "sim_tool.h"

int paths_resolve(Paths *p, char *err, size_t cap) {
    if (sim_state_path(p->state, sizeof p->state) != 0) {
        snprintf(err, cap, "state path too long: %s", sim_state_name());
        return -1;
    }
    return 0;
}

int store_open(const Paths *p, int mode, char *err, size_t cap) {
    if (calllog_sim_open(p->state, mode, err, cap) == 0)
        return 0;
    if (description_like(p->state))
        snprintf(err, cap,
                 "%s is not a state file: it seems to be a device description, and was left "
                 "unchanged. %s names the file the device is kept in; to load this "
                 "description, point it elsewhere (or unset it) and use: %s load %s",
                 p->state, sim_env(DEVICE_MODE_ENV) != NULL ? DEVICE_STATE_ENV : CALLLOG_SIM_ENV,
                 sim_env(DEVICE_MODE_ENV) != NULL ? TOOL_NAME " --device" : TOOL_NAME, p->state);
    return -1;
}

typedef CallLogSimBook Book;

/* For books that read_book filled, whose array and strings are on the heap. The book in store_load
   borrows its caller's entries and must not come here. */
static void free_book(Book *b) {
    BookEntry *e = (BookEntry *)b->entries;
    for (int i = 0; i < b->count; i++) {
        free(e[i].number);
        free(e[i].name);
    }
    free(e);
}

/* The device's phonebook as entries; lines of another form are skipped.
 * 0, or -1 with err set. */
static int read_book(Book *out, char *err, size_t cap) {
    out->entries = NULL;
    out->count = 0;
    size_t len, at = 0;
    char *text = calllog_sim_read_phonebook(&len);
    if (text == NULL) {
        snprintf(err, cap, "cannot read the device's phonebook");
        return -1;
    }
    BookEntry *all = NULL;
    int n = 0, rc = 0;
    for (char *line; rc == 0 && (line = phonebook_sim_next_line(text, len, &at)) != NULL;) {
        int book;
        char *number, *name;
        if (phonebook_sim_parse_line(line, &book, &number, &name) != 1)
            continue;
        BookEntry *grown = realloc(all, (size_t)(n + 1) * sizeof *grown);
        if (grown == NULL || (grown[n].number = strdup(number)) == NULL ||
            (grown[n].name = strdup(name)) == NULL) {
            if (grown != NULL) {
                all = grown;
                free(grown[n].number); /* NULL unless only the name failed */
            }
            snprintf(err, cap, "out of memory");
            rc = -1;
        } else {
            all = grown;
            all[n++].book = book;
        }
    }
    free(text);
    out->entries = all;
    out->count = n;
    if (rc != 0) { /* nothing of a book that could not be read whole */
        free_book(out);
        out->entries = NULL;
        out->count = 0;
    }
    return rc;
}

int store_book_name(const char *number, char *name, size_t cap, char *err, size_t errcap) {
    Book b;
    if (read_book(&b, err, errcap) != 0)
        return -1;
    int found = 0;
    const BookEntry *e = b.entries;
    /* Numbers match only as identical strings, and the first match ends the search. Without one,
       name is left untouched. */
    for (int i = 0; i < b.count && !found; i++)
        if (strcmp(e[i].number, number) == 0) {
            snprintf(name, cap, "%s", e[i].name);
            found = 1;
        }
    free_book(&b);
    return found;
}

int store_add_contact(const BookEntry *entry, int *count, char *err, size_t cap) {
    /* Read and written under one hold: parallel adds all arrive. */
    sim_lock();
    Book b;
    int rc = read_book(&b, err, cap);
    if (rc != 0) {
        sim_unlock();
        return rc;
    }
    BookEntry *all = realloc((BookEntry *)b.entries, (size_t)(b.count + 1) * sizeof *all);
    if (all == NULL) {
        free_book(&b);
        sim_unlock();
        snprintf(err, cap, "out of memory");
        return -1;
    }
    b.entries = all; /* the book's, from here on */
    /* After the book's last entry, so that show keeps each book together. */
    int at = b.count;
    for (int i = 0; i < b.count; i++)
        if (all[i].book == entry->book)
            at = i + 1;
    memmove(&all[at + 1], &all[at], (size_t)(b.count - at) * sizeof *all);
    all[at] = *entry;
    Book grown = {all, b.count + 1};
    rc = calllog_sim_write_phonebook(calllog_sim_book_writer, &grown, err, cap);
    sim_unlock();
    *count = grown.count;
    all[at] = all[b.count]; /* the new entry is the caller's: free the others */
    free_book(&b);
    return rc;
}

/* Built aside and switched to in one step, together with the phonebook:
 * readers, and a process killed on the way, see the old device or the new. */
int store_load(const Device *d, char *err, size_t cap) {
    calllog_sim_begin();
    for (int i = 0; i < d->call_count; i++)
        calllog_sim_put_entry(d->positions[i], &d->calls[i]);
    calllog_sim_set_indices(d->newest, d->oldest);
    calllog_sim_set_firstsave(d->firstsave);
    calllog_sim_set_active_value(d->active);
    calllog_sim_set_today(d->today[0], d->today[1], d->today[2]);
    for (int i = 0; i < d->message_count; i++)
        calllog_sim_add_message(&d->messages[i]);
    Book b = {d->book, d->book_count};
    return calllog_sim_commit(calllog_sim_book_writer, &b, err, cap);
}

int next_message_index(const TamCall *messages, int count, uint32_t tam) {
    int next = 0;
    /* Gaps are not refilled: indices 0 and 3 give 4. Other machines' messages do not count, and
       255 gives 256, which the caller has to refuse. */
    for (int i = 0; i < count; i++)
        if (calllog_sim_message_tam(&messages[i]) == tam && messages[i].index >= next)
            next = messages[i].index + 1;
    return next;
}

int store_read_messages(TamCall *out, int max, int tam) {
    int n = 0;
    sim_lock();
    const int count = calllog_sim_message_count();
    for (int i = 0; i < count && n < max; i++)
        if (calllog_sim_get_message(i, &out[n]) == 0 &&
            (tam == -1 || calllog_sim_message_tam(&out[n]) == (uint32_t)tam))
            n++;
    sim_unlock();
    return n;
}

int store_walk(int *positions, CallLogEntry *entries) {
    int n = 0;
    /* Held across the whole walk, so that both indices and the copied entries belong to one state
       of the list. */
    call_log_lock();
    int p = call_log_get_newest_index();
    const int o = call_log_get_oldest_index();
    /* The bound ends the walk after one full turn even if the oldest position is never met; both
       arrays therefore need room for CALL_LOG_RING_SIZE items. */
    while (n < CALL_LOG_RING_SIZE) {
        const CallLogEntry *e = call_log_get_entry_by_pos_fast(p);
        if (e == NULL)
            break;
        positions[n] = p;
        entries[n++] = *e;
        if (p == o)
            break;
        /* Positions fall towards older calls and wrap: newest 1 and oldest CALL_LOG_RING_SIZE - 1
           visit 1, 0, CALL_LOG_RING_SIZE - 1. */
        p = p == 0 ? CALL_LOG_RING_SIZE - 1 : p - 1;
    }
    call_log_unlock();
    return n;
}
