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
#include "sim_tool.h"

static int absolute(char *out, size_t cap, const char *path) {
    if (path[0] == '/')
        return snprintf(out, cap, "%s", path) < (int)cap ? 0 : -1;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL)
        return -1;
    return snprintf(out, cap, "%s/%s", cwd, path) < (int)cap ? 0 : -1;
}

int paths_resolve(Paths *p, char *err, size_t cap) {
    const char *state = getenv(CALLLOG_SIM_ENV);
    if (state == NULL || state[0] == '\0')
        state = TOOL_DEFAULT_STATE;
    if (absolute(p->state, sizeof p->state, state) != 0) {
        snprintf(err, cap, "state path too long: %s", state);
        return -1;
    }
    const char *book = getenv(PHONEBOOK_SIM_ENV);
    p->phonebook_from_env = book != NULL && book[0] != '\0';
    char def[sizeof p->state + sizeof TOOL_PHONEBOOK_SUFFIX];
    if (!p->phonebook_from_env) {
        snprintf(def, sizeof def, "%s%s", p->state, TOOL_PHONEBOOK_SUFFIX);
        book = def;
    }
    if (absolute(p->phonebook, sizeof p->phonebook, book) != 0) {
        snprintf(err, cap, "phonebook path too long: %s", book);
        return -1;
    }
    return 0;
}

int store_attach(const Paths *p, char *err, size_t cap) {
    if (calllog_sim_attach(p->state) != 0) {
        snprintf(err, cap, "cannot open the state file %s: %s", p->state, strerror(errno));
        return -1;
    }
    return 0;
}

/* Written aside and renamed into place, so a reader sees one file or the other. */
int store_write_phonebook(const char *path, const BookEntry *book, int count, char *err,
                          size_t cap) {
    char tmp[4200];
    snprintf(tmp, sizeof tmp, "%s.tmp%ld", path, (long)getpid());
    FILE *f = fopen(tmp, "we");
    if (f == NULL) {
        snprintf(err, cap, "cannot write the phonebook %s: %s", path, strerror(errno));
        return -1;
    }
    fputs("# Phonebook of the simulated device, written by " TOOL_NAME ".\n"
          "# book<TAB>number<TAB>name\n",
          f);
    for (int i = 0; i < count; i++)
        fprintf(f, "%d\t%s\t%s\n", book[i].book, book[i].number, book[i].name);
    int bad = ferror(f);
    if (fclose(f) != 0 || bad || rename(tmp, path) != 0) {
        snprintf(err, cap, "cannot write the phonebook %s: %s", path, strerror(errno));
        unlink(tmp);
        return -1;
    }
    return 0;
}

static int ring_pos(int pos) {
    return ((pos % CALL_LOG_RING_SIZE) + CALL_LOG_RING_SIZE) % CALL_LOG_RING_SIZE;
}

int store_load(const Paths *p, const Device *d, char *err, size_t cap) {
    /* The only step that can fail comes first. */
    if (store_write_phonebook(p->phonebook, d->book, d->book_count, err, cap) != 0)
        return -1;
    /* Scripts walk the ring under the call-log lock: none sees half a device. */
    call_log_lock();
    calllog_sim_reset();
    int n = d->call_count;
    for (int i = 0; i < n; i++)
        calllog_sim_put_entry(ring_pos(d->newest - (n - 1 - i)), &d->calls[i]);
    calllog_sim_set_indices(d->newest, n > 0 ? ring_pos(d->newest - (n - 1)) : d->newest);
    calllog_sim_set_firstsave(d->firstsave);
    calllog_sim_set_active_value(d->active);
    calllog_sim_set_today(d->today[0], d->today[1], d->today[2]);
    for (int i = 0; i < d->message_count; i++)
        calllog_sim_add_message(&d->messages[i]);
    call_log_unlock();
    return 0;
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
