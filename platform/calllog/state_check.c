/* Whether a file is a state file of this build, and why not: the messages
 * that every command, script and control call gives for a file it leaves
 * as it is. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "state_parts.h"

uint32_t sim_byte_order_mark(void) {
    const unsigned char b[4] = {1, 2, 3, 4};
    uint32_t v;
    memcpy(&v, b, sizeof v);
    return v;
}

int sim_header_matches(const SimHeader *h) {
    return h->magic == SIM_MAGIC && h->version == SIM_VERSION &&
           h->size == (uint32_t)sizeof(SimFile) && h->byte_order == sim_byte_order_mark();
}

/* A zero-filled file becomes an empty device. */

int sim_say(char *err, size_t cap, const char *fmt, ...) {
    if (err != NULL && cap > 0) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(err, cap, fmt, ap);
        va_end(ap);
    }
    return -1;
}

static uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

int sim_all_zero(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return 0;
    return 1;
}

/* Whether this is the device's side of calllog-sim --device: the user then
 * types its own variable for the state file and the --device command. */
static int on_device_side(void) {
    const char *v = getenv(CALLLOG_SIM_DEVICE_MODE_ENV);
    return v != NULL && v[0] != '\0';
}
const char *sim_state_var(void) {
    return on_device_side() ? CALLLOG_SIM_DEVICE_STATE_ENV : CALLLOG_SIM_ENV;
}
const char *sim_tool_name(void) {
    return on_device_side() ? "calllog-sim --device" : "calllog-sim";
}

/* Why a file of size bytes that starts with head[0..n) is no state file of
 * this build, in err; always -1. */
static int refuse(const char *path, off_t size, const unsigned char *head, size_t n, char *err,
                  size_t cap) {
    char keep[128];
    snprintf(keep, sizeof keep,
             "It was left unchanged; point %s at another file, or remove this one.",
             sim_state_var());
    SimHeader h;
    memset(&h, 0, sizeof h);
    memcpy(&h, head, n < sizeof h ? n : sizeof h);
    if (n >= sizeof h && (h.magic == SIM_MAGIC || swap32(h.magic) == SIM_MAGIC)) {
        if (h.magic != SIM_MAGIC || h.byte_order != sim_byte_order_mark())
            return sim_say(err, cap,
                           "%s is a state file of a machine with the other byte order. %s", path,
                           keep);
        if (h.version != SIM_VERSION)
            return sim_say(err, cap,
                           "%s is a state file of format version %u; this build reads version %u "
                           "only. %s",
                           path, (unsigned)h.version, (unsigned)SIM_VERSION, keep);
        if (h.size != (uint32_t)sizeof(SimFile))
            return sim_say(
                err, cap,
                "%s is a state file of another build (a %u-byte record; this build's has "
                "%u bytes). %s",
                path, (unsigned)h.size, (unsigned)sizeof(SimFile), keep);
        return sim_say(err, cap, "%s is a state file cut short or grown (%lld bytes of %u). %s",
                       path, (long long)size, (unsigned)sizeof(SimFile), keep);
    }
    /* What the text is, a device description say, the tool tells. */
    const int text = memchr(head, '\0', n) == NULL;
    return sim_say(err, cap, "%s is not a state file: it holds %lld bytes of %s. %s", path,
                   (long long)size, text ? "text" : "unknown data", keep);
}

/* The folder part of path, for the message about a folder that does not exist. */
int sim_missing_folder(const char *path, char *err, size_t cap) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        return 0;
    *slash = '\0';
    struct stat st;
    if (dir[0] == '\0' || stat(dir, &st) == 0)
        return 0;
    sim_say(err, cap, "cannot create the state file %s: the folder %s does not exist", path, dir);
    return 1;
}

int sim_cannot_open(const char *path, char *err, size_t cap) {
    int e = errno;
    if (e == ENOENT && sim_missing_folder(path, err, cap))
        return -1;
    if (e == EISDIR)
        return sim_say(err, cap, "%s is a folder, not a state file", path);
    return sim_say(err, cap, "cannot open the state file %s: %s", path, strerror(e));
}

/* Checks the record at p of an open state file of size bytes: its header,
 * and every count and offset of its device that a reader goes by. */
int sim_check_record(const char *path, const SimFile *p, off_t size, char *err, size_t cap) {
    if (!sim_header_matches(&p->header))
        return refuse(path, size, (const unsigned char *)p, sizeof(SimFile), err, cap);
    const SimState *s = &p->devices[p->current & 1u];
    const char *what = NULL;
    long long value = 0, min = 0, max = 0;
    if (p->current > 1u)
        what = "device number", value = p->current, max = 1;
    else if (s->message_count < 0 || s->message_count > CALLLOG_SIM_MAX_MESSAGES)
        what = "message count", value = s->message_count, max = CALLLOG_SIM_MAX_MESSAGES;
    else if (s->script_count < 0 || s->script_count > CALLLOG_SIM_MAX_SCRIPT)
        what = "count of scripted replies", value = s->script_count, max = CALLLOG_SIM_MAX_SCRIPT;
    else if (s->book_length > SIM_BOOK_MAX)
        what = "phonebook length", value = s->book_length, max = SIM_BOOK_MAX;
    else if (s->book_length > 0 &&
             (s->book_offset < sizeof(SimFile) || (off_t)s->book_offset + s->book_length > size))
        what = "phonebook's place", value = s->book_offset, min = (long long)sizeof(SimFile),
        max = (long long)size - s->book_length;
    if (what == NULL)
        return 0;
    return sim_say(
        err, cap,
        "%s is a damaged state file: its %s is %lld, out of range (%lld to %lld). It was "
        "left unchanged; point %s at another file, or remove this one.",
        path, what, value, min, max, sim_state_var());
}

int sim_check_open_file(const char *path, int fd, struct stat *st, char *err, size_t cap) {
    if (fstat(fd, st) != 0)
        return sim_say(err, cap, "cannot read the state file %s: %s", path, strerror(errno));
    if (S_ISDIR(st->st_mode))
        return sim_say(err, cap, "%s is a folder, not a state file", path);
    if (!S_ISREG(st->st_mode))
        return sim_say(err, cap, "%s is not a regular file, so it cannot be a state file", path);
    if (st->st_size != 0 && st->st_size < (off_t)sizeof(SimFile)) {
        unsigned char head[4096];
        ssize_t n = pread(fd, head, sizeof head, 0);
        return refuse(path, st->st_size, head, n > 0 ? (size_t)n : 0, err, cap);
    }
    return 0;
}
