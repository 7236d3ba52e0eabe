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
#include "sim_tool.h"

int paths_resolve(Paths *p, char *err, size_t cap) {
    if (sim_state_path(p->state, sizeof p->state) != 0) {
        snprintf(err, cap, "state path too long: %s", sim_state_name());
        return -1;
    }
    if (sim_phonebook_path(p->phonebook, sizeof p->phonebook) != 0) {
        snprintf(err, cap, "phonebook path too long");
        return -1;
    }
    return 0;
}

int store_attach(const Paths *p, int mode, char *err, size_t cap) {
    return calllog_sim_open(p->state, mode, err, cap);
}

typedef struct Book {
    const BookEntry *entries;
    int count;
} Book;

static int write_book(FILE *f, void *ctx) {
    const Book *b = ctx;
    fputs(SIM_PHONEBOOK_MARK ", written by " TOOL_NAME ".\n"
                             "# book<TAB>number<TAB>name\n",
          f);
    for (int i = 0; i < b->count; i++)
        fprintf(f, "%d\t%s\t%s\n", b->entries[i].book, b->entries[i].number, b->entries[i].name);
    return ferror(f);
}

/* A file of the user's is never replaced. */
int store_write_phonebook(const char *path, const BookEntry *book, int count, char *err,
                          size_t cap) {
    Book b = {book, count};
    return calllog_sim_write_phonebook(path, write_book, &b, err, cap);
}

/* Built aside and switched to in one step, together with the phonebook:
 * readers, and a process killed on the way, see the old device or the new. */
int store_load(const Paths *p, const Device *d, char *err, size_t cap) {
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
    return calllog_sim_commit(p->phonebook, write_book, &b, err, cap);
}

int store_read_messages(TamCall *out, int max, int tam) {
    int fd = call_log_open_tam();
    if (fd < 0)
        return -1;
    TamMessage m;
    memset(&m, 0, sizeof m);
    m.type = TAM_MSG_GET_CALLS;
    m.body.tam = tam;
    int n = 0;
    int rc = call_log_send_tam_msg(fd, &m);
    while (rc >= 0) {
        rc = call_log_recv_msg_from_tam(fd, &m);
        if (rc < 0 || m.type == TAM_MSG_CALLS_END)
            break;
        if (m.type == TAM_MSG_CALL && n < max)
            memcpy(&out[n++], m.body.raw, sizeof(TamCall));
    }
    close(fd);
    return rc < 0 ? -1 : n;
}

int store_walk(int *positions, CallLogEntry *entries) {
    int n = 0;
    call_log_lock();
    int p = call_log_get_newest_index();
    const int o = call_log_get_oldest_index();
    while (n < CALL_LOG_RING_SIZE) {
        const CallLogEntry *e = call_log_get_entry_by_pos_fast(p);
        if (e == NULL)
            break;
        positions[n] = p;
        entries[n++] = *e;
        if (p == o)
            break;
        p = p == 0 ? CALL_LOG_RING_SIZE - 1 : p - 1;
    }
    call_log_unlock();
    return n;
}
