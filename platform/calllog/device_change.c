/* Whole-device changes, built aside and switched to in one step with their
 * phonebook; and the phonebook's text changed alone. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "state_parts.h"

void calllog_sim_begin(void) {
    SimState *cur = sim_lock();
    if (g_building != NULL) { /* within a change: part of it */
        g_build_nesting++;
        return;
    }
    SimFile *f = g_file;
    SimState *next = &f->devices[cur == &f->devices[0] ? 1 : 0];
    next->stats.lock_depth = cur->stats.lock_depth;
    sim_clear_device(next);
    next->book_offset = cur->book_offset; /* kept unless the change writes one */
    next->book_length = cur->book_length;
    g_building = next;
}

/* Writes the phonebook text that write gives into the file where the
 * current device's is not, for next: before it when it fits there, else
 * after it. Nothing a reader sees changes until the switch. */
static int put_book(SimFile *f, SimState *next, CallLogSimBookWriter write, void *ctx, char *err,
                    size_t cap) {
    char *text = NULL;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    int bad = out == NULL || write(out, ctx) != 0;
    if (out != NULL && fclose(out) != 0)
        bad = 1;
    if (!bad && len > SIM_BOOK_MAX)
        sim_say(err, cap, "the phonebook's text (%zu bytes) is over %u bytes", len, SIM_BOOK_MAX);
    else if (bad)
        sim_say(err, cap, "out of memory for the phonebook");
    if (bad || len > SIM_BOOK_MAX) {
        free(text);
        return -1;
    }
    if (g_private) {
        free(g_book_copy);
        g_book_copy = text;
        g_book_copy_len = len;
        return 0;
    }
    const SimState *cur = sim_current_of(f);
    const uint32_t base = (uint32_t)sizeof(SimFile);
    uint32_t at = cur->book_length == 0 || len <= cur->book_offset - base
                      ? base
                      : cur->book_offset + cur->book_length;
    /* A regular file takes a write whole, or as much as the disk has room for. */
    ssize_t n = len > 0 ? pwrite(g_lock_fd, text, len, at) : 0;
    int rc = n == (ssize_t)len
                 ? 0
                 : sim_say(err, cap, "cannot write the phonebook into the state file %s: %s",
                           g_path, strerror(n < 0 ? errno : ENOSPC));
    free(text);
    if (rc == 0) {
        next->book_offset = at;
        next->book_length = (uint32_t)len;
    }
    return rc;
}

/* Makes next the device; then drops the old phonebook's text when it lay
 * past the new one's end. */
static void switch_to(SimFile *f, SimState *next) {
    SimState *cur = sim_current_of(f);
    next->stats.lock_depth = cur->stats.lock_depth;
    next->stats.max_lock_depth = cur->stats.lock_depth;
    const uint32_t old_end = cur->book_offset + cur->book_length;
    __atomic_store_n(&f->current, next == &f->devices[0] ? 0u : 1u, __ATOMIC_RELEASE);
    uint32_t end = next->book_offset + next->book_length;
    if (end < (uint32_t)sizeof(SimFile))
        end = (uint32_t)sizeof(SimFile);
    if (!g_private && old_end > end && next->book_offset <= cur->book_offset &&
        ftruncate(g_lock_fd, (off_t)end) != 0) {
        /* only space is lost: the file stays whole */
    }
}

int calllog_sim_commit(CallLogSimBookWriter write, void *ctx, char *err, size_t cap) {
    SimFile *f = g_file;
    SimState *next = g_building;
    if (next == NULL)
        return sim_say(err, cap, "no device is being built");
    if (g_build_nesting > 0) { /* the outermost commit switches */
        g_build_nesting--;
        sim_unlock();
        return 0;
    }
    int rc = write != NULL ? put_book(f, next, write, ctx, err, cap) : 0;
    if (rc == 0)
        switch_to(f, next);
    g_building = NULL;
    sim_unlock();
    return rc;
}

void calllog_sim_abort(void) {
    if (g_building == NULL)
        return;
    if (g_build_nesting > 0)
        g_build_nesting--;
    else
        g_building = NULL;
    sim_unlock();
}

int calllog_sim_book_writer(FILE *f, void *book) {
    const CallLogSimBook *b = book;
    for (int i = 0; i < b->count; i++)
        fprintf(f, "%d\t%s\t%s\n", b->entries[i].book, b->entries[i].number, b->entries[i].name);
    return ferror(f);
}

int calllog_sim_write_phonebook(CallLogSimBookWriter write, void *ctx, char *err, size_t cap) {
    SimState *cur = sim_lock();
    if (g_building != NULL) { /* within a change: its phonebook */
        int rc = put_book(g_file, g_building, write, ctx, err, cap);
        sim_unlock();
        return rc;
    }
    SimFile *f = g_file;
    SimState *next = &f->devices[cur == &f->devices[0] ? 1 : 0];
    memcpy(next, cur, sizeof *next);
    int rc = put_book(f, next, write, ctx, err, cap);
    if (rc == 0)
        switch_to(f, next);
    sim_unlock();
    return rc;
}
