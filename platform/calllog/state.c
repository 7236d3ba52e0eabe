/* Attaching to the state file, and the bookkeeping shared by all operations. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_paths.h"
#include "sim_state.h"

static SimState *g_state;
static pthread_once_t g_default_once = PTHREAD_ONCE_INIT;

/* Process-shared error-checking mutex, robust where the system supports it
 * (an emulator without robust futexes refuses the robust kind). */
static int init_shared_mutex(pthread_mutex_t *m, int type) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_settype(&a, type);
    int rc = 0;
    if (pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) != 0 ||
        pthread_mutex_init(m, &a) != 0) {
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_STALLED);
        rc = pthread_mutex_init(m, &a) == 0 ? 0 : -1;
    }
    pthread_mutexattr_destroy(&a);
    return rc;
}

static uint32_t byte_order_mark(void) {
    const unsigned char b[4] = {1, 2, 3, 4};
    uint32_t v;
    memcpy(&v, b, sizeof v);
    return v;
}

static int header_matches(const SimHeader *h) {
    return h->magic == SIM_MAGIC && h->version == SIM_VERSION &&
           h->size == (uint32_t)sizeof(SimState) && h->byte_order == byte_order_mark();
}

static int init_locks(SimState *s) {
    if (init_shared_mutex(&s->call_log_lock, PTHREAD_MUTEX_ERRORCHECK) != 0 ||
        init_shared_mutex(&s->state_lock, PTHREAD_MUTEX_NORMAL) != 0)
        return -1;
    s->holder_tid = 0;
    s->stats.lock_depth = 0;
    return 0;
}

/* A zero-filled record becomes an empty device. */
static int init_state(SimState *s) {
    memset(s, 0, sizeof *s);
    if (init_locks(s) != 0)
        return -1;
    sim_clear_device(s);
    s->header.version = SIM_VERSION;
    s->header.size = (uint32_t)sizeof(SimState);
    s->header.byte_order = byte_order_mark();
    __atomic_store_n(&s->header.magic, SIM_MAGIC, __ATOMIC_RELEASE);
    return 0;
}

__attribute__((format(printf, 3, 4))) static int say(char *err, size_t cap, const char *fmt, ...) {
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

static int all_zero(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return 0;
    return 1;
}

static int starts_with(const unsigned char *p, size_t n, const char *word) {
    size_t w = strlen(word);
    return n >= w && memcmp(p, word, w) == 0;
}

/* Whether a line of the text starts a description's section. */
static int has_section(const unsigned char *p, size_t n) {
    static const char *const sections[] = {"[device]", "[call]", "[message]", "[phonebook"};
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && p[i - 1] != '\n')
            continue;
        size_t j = i;
        while (j < n && (p[j] == ' ' || p[j] == '\t'))
            j++;
        for (size_t k = 0; k < sizeof sections / sizeof sections[0]; k++)
            if (starts_with(p + j, n - j, sections[k]))
                return 1;
    }
    return 0;
}

/* Why a file of size bytes that starts with head[0..n) is no state file of
 * this build, in err; always -1. */
static int refuse(const char *path, off_t size, const unsigned char *head, size_t n, char *err,
                  size_t cap) {
    static const char keep[] =
        "It was left unchanged; point " CALLLOG_SIM_ENV " at another file, or remove this one.";
    SimHeader h;
    memset(&h, 0, sizeof h);
    memcpy(&h, head, n < sizeof h ? n : sizeof h);
    if (n >= sizeof h && (h.magic == SIM_MAGIC || swap32(h.magic) == SIM_MAGIC)) {
        if (h.magic != SIM_MAGIC || h.byte_order != byte_order_mark())
            return say(err, cap, "%s is a state file of a machine with the other byte order. %s",
                       path, keep);
        if (h.version != SIM_VERSION)
            return say(err, cap,
                       "%s is a state file of format version %u; this build reads version %u "
                       "only. %s",
                       path, (unsigned)h.version, (unsigned)SIM_VERSION, keep);
        if (h.size != (uint32_t)sizeof(SimState))
            return say(err, cap,
                       "%s is a state file of another build (a %u-byte record; this build's has "
                       "%u bytes). %s",
                       path, (unsigned)h.size, (unsigned)sizeof(SimState), keep);
        return say(err, cap, "%s is a state file cut short or grown (%lld bytes of %u). %s", path,
                   (long long)size, (unsigned)sizeof(SimState), keep);
    }
    int text = memchr(head, '\0', n) == NULL;
    if (text && has_section(head, n))
        return say(err, cap,
                   "%s is not a state file: it seems to be a device description, and was left "
                   "unchanged. " CALLLOG_SIM_ENV " names the file the device is kept in; to "
                   "load this description, point it elsewhere (or unset it) and use: "
                   "calllog-sim load %s",
                   path, path);
    if (text && starts_with(head, n, SIM_PHONEBOOK_MARK))
        return say(err, cap, "%s is not a state file: it seems to be a phonebook file. %s", path,
                   keep);
    return say(err, cap, "%s is not a state file: it holds %lld bytes of %s. %s", path,
               (long long)size, text ? "text" : "unknown data", keep);
}

/* The folder part of path, for the message about a folder that does not exist. */
static int missing_folder(const char *path, char *err, size_t cap) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        return 0;
    *slash = '\0';
    struct stat st;
    if (dir[0] == '\0' || stat(dir, &st) == 0)
        return 0;
    say(err, cap, "cannot create the state file %s: the folder %s does not exist", path, dir);
    return 1;
}

static int cannot_open(const char *path, char *err, size_t cap) {
    int e = errno;
    if (e == ENOENT && missing_folder(path, err, cap))
        return -1;
    if (e == EISDIR)
        return say(err, cap, "%s is a folder, not a state file", path);
    return say(err, cap, "cannot open the state file %s: %s", path, strerror(e));
}

/* Checks an open state file of the right size whose record starts at p. */
static int check_record(const char *path, const SimState *p, off_t size, char *err, size_t cap) {
    if (header_matches(&p->header))
        return 0;
    return refuse(path, size, (const unsigned char *)p, sizeof(SimState), err, cap);
}

static int check_open_file(const char *path, int fd, struct stat *st, char *err, size_t cap) {
    if (fstat(fd, st) != 0)
        return say(err, cap, "cannot read the state file %s: %s", path, strerror(errno));
    if (S_ISDIR(st->st_mode))
        return say(err, cap, "%s is a folder, not a state file", path);
    if (!S_ISREG(st->st_mode))
        return say(err, cap, "%s is not a regular file, so it cannot be a state file", path);
    if (st->st_size != 0 && st->st_size != (off_t)sizeof(SimState)) {
        unsigned char head[4096];
        ssize_t n = pread(fd, head, sizeof head, 0);
        return refuse(path, st->st_size, head, n > 0 ? (size_t)n : 0, err, cap);
    }
    return 0;
}

/* The file lock serialises creation and initialisation between processes.
 * Only a missing, empty or zero-filled file is turned into a device. */
static SimState *map_file(const char *path, char *err, size_t cap) {
    int fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return cannot_open(path, err, cap), NULL;
    SimState *s = NULL;
    struct stat st;
    if (flock(fd, LOCK_EX) != 0) {
        say(err, cap, "cannot lock the state file %s: %s", path, strerror(errno));
    } else if (check_open_file(path, fd, &st, err, cap) == 0) {
        int fresh = st.st_size == 0;
        if (fresh && ftruncate(fd, (off_t)sizeof(SimState)) != 0) {
            say(err, cap, "cannot write the state file %s: %s", path, strerror(errno));
        } else {
            void *p = mmap(NULL, sizeof(SimState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                say(err, cap, "cannot map the state file %s: %s", path, strerror(errno));
            } else {
                s = (SimState *)p;
                int rc;
                if (fresh || all_zero(p, sizeof(SimState))) {
                    rc = init_state(s);
                    if (rc != 0)
                        say(err, cap, "cannot initialise the locks in %s", path);
                } else {
                    rc = check_record(path, s, st.st_size, err, cap);
                }
                if (rc != 0) {
                    munmap(p, sizeof(SimState));
                    s = NULL;
                }
            }
        }
        flock(fd, LOCK_UN);
    }
    close(fd);
    return s;
}

/* A private copy of the device in the file, for commands that only read:
 * whatever they do to it (locks, counters) never reaches the file. */
static SimState *copy_file(const char *path, char *err, size_t cap) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            say(err, cap,
                "no device yet: %s does not exist. Make one with calllog-sim load FILE "
                "(examples/small.device is a sample), or an empty one with calllog-sim reset",
                path);
        else
            cannot_open(path, err, cap);
        return NULL;
    }
    SimState *s = NULL;
    struct stat st;
    if (check_open_file(path, fd, &st, err, cap) != 0) {
    } else if (st.st_size == 0) {
        say(err, cap,
            "no device yet: %s is empty. Make one with calllog-sim load FILE, or an empty one "
            "with calllog-sim reset",
            path);
    } else {
        void *p =
            mmap(NULL, sizeof(SimState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            say(err, cap, "out of memory for a copy of %s", path);
        } else if (pread(fd, p, sizeof(SimState), 0) != (ssize_t)sizeof(SimState)) {
            say(err, cap, "cannot read the state file %s: %s", path, strerror(errno));
            munmap(p, sizeof(SimState));
        } else if (all_zero(p, sizeof(SimState))) {
            /* A creation cut short: there is no device in it yet. */
            say(err, cap,
                "no device yet: %s holds zeros only. Make one with calllog-sim load "
                "FILE, or an empty one with calllog-sim reset",
                path);
            munmap(p, sizeof(SimState));
        } else if (check_record(path, p, st.st_size, err, cap) != 0) {
            munmap(p, sizeof(SimState));
        } else if (init_locks(p) != 0) {
            say(err, cap, "cannot initialise the locks of a copy of %s", path);
            munmap(p, sizeof(SimState));
        } else {
            s = (SimState *)p;
        }
    }
    close(fd);
    return s;
}

/* Whether a writing attach to path would succeed, without creating it. */
static int check_file(const char *path, char *err, size_t cap) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && !missing_folder(path, err, cap) ? 0 : cannot_open(path, err, cap);
    struct stat st;
    int rc = check_open_file(path, fd, &st, err, cap);
    if (rc == 0 && st.st_size != 0) {
        static SimState record;
        if (pread(fd, &record, sizeof record, 0) != (ssize_t)sizeof record)
            rc = say(err, cap, "cannot read the state file %s: %s", path, strerror(errno));
        else if (!all_zero((const unsigned char *)&record, sizeof record))
            rc = check_record(path, &record, st.st_size, err, cap);
    }
    close(fd);
    return rc;
}

int calllog_sim_open(const char *path, int mode, char *err, size_t cap) {
    char def[4096];
    if (path == NULL || path[0] == '\0') {
        if (sim_state_path(def, sizeof def) != 0)
            return say(err, cap, "the state file's name is too long");
        path = def;
    }
    if (mode == CALLLOG_SIM_CHECK)
        return check_file(path, err, cap);
    SimState *s = mode == CALLLOG_SIM_READ ? copy_file(path, err, cap) : map_file(path, err, cap);
    if (s == NULL)
        return -1;
    SimState *old = g_state;
    __atomic_store_n(&g_state, s, __ATOMIC_RELEASE);
    if (old != NULL)
        munmap(old, sizeof(SimState));
    return 0;
}

int calllog_sim_attach(const char *path) {
    return calllog_sim_open(path, CALLLOG_SIM_WRITE, NULL, 0);
}

/* The library has no error channel to a script that uses the device through
 * it: a state file it must not touch ends the process, with the reason. */
static void attach_default(void) {
    char err[1024];
    if (g_state == NULL && calllog_sim_open(NULL, CALLLOG_SIM_WRITE, err, sizeof err) != 0) {
        fflush(stdout);
        fprintf(stderr, "calllog-sim: %s\n", err);
        exit(1);
    }
}

SimState *sim_state(void) {
    SimState *s = __atomic_load_n(&g_state, __ATOMIC_ACQUIRE);
    if (s != NULL)
        return s;
    pthread_once(&g_default_once, attach_default);
    return __atomic_load_n(&g_state, __ATOMIC_ACQUIRE);
}

/* Replacing a phonebook file is allowed when it is missing or empty, or when
 * its first line says the kit wrote it. */
int calllog_sim_check_phonebook(const char *path, char *err, size_t cap) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        return say(err, cap, "cannot read the phonebook %s: %s", path, strerror(errno));
    }
    struct stat st;
    char head[sizeof SIM_PHONEBOOK_MARK - 1];
    int rc = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        rc =
            say(err, cap, "%s is not a regular file, so it is not replaced as the phonebook", path);
    else if (st.st_size != 0 && (pread(fd, head, sizeof head, 0) != (ssize_t)sizeof head ||
                                 memcmp(head, SIM_PHONEBOOK_MARK, sizeof head) != 0))
        rc = say(
            err, cap,
            "the phonebook %s was not written by calllog-sim (its first line is not \"%s...\"), "
            "so it is not replaced. It was left unchanged; point " PHONEBOOK_SIM_ENV
            " at another file, or remove this one.",
            path, SIM_PHONEBOOK_MARK);
    close(fd);
    return rc;
}

void sim_state_lock(SimState *s) {
    if (pthread_mutex_lock(&s->state_lock) == EOWNERDEAD)
        pthread_mutex_consistent(&s->state_lock);
}

void sim_state_unlock(SimState *s) {
    pthread_mutex_unlock(&s->state_lock);
}

void sim_log(SimState *s, int op, int a0, int a1, int a2) {
    CallLogSimCall *c = &s->log[s->log_total % CALLLOG_SIM_MAX_LOG];
    c->op = op;
    c->a[0] = a0;
    c->a[1] = a1;
    c->a[2] = a2;
    s->log_total++;
}

void sim_clear_log_and_stats(SimState *s) {
    int32_t depth = s->stats.lock_depth;
    memset(s->log, 0, sizeof s->log);
    s->log_total = 0;
    memset(&s->stats, 0, sizeof s->stats);
    s->stats.lock_depth = depth;
    s->stats.max_lock_depth = depth;
}

void sim_clear_device(SimState *s) {
    s->newest = 0;
    s->oldest = 0;
    s->firstsave = 0;
    s->firstsave_after_read = 0;
    s->firstsave_armed = 0;
    s->active = 0;
    memset(s->today, 0, sizeof s->today);
    s->delete_result = 0;
    s->set_flag_result = 0;
    s->list_result = 0;
    s->clear_result = 0;
    s->fail_open = 0;
    s->fail_send = 0;
    s->fail_recv_after = -1;
    memset(s->present, 0, sizeof s->present);
    memset(s->ring, 0, sizeof s->ring);
    s->message_count = 0;
    memset(s->messages, 0, sizeof s->messages);
    s->script_count = 0;
    s->has_last_request = 0;
    memset(&s->last_request, 0, sizeof s->last_request);
    sim_clear_log_and_stats(s);
}

void calllog_sim_reset(void) {
    SimState *s = sim_state();
    sim_state_lock(s);
    sim_clear_device(s);
    sim_state_unlock(s);
}

void calllog_sim_get_stats(CallLogSimStats *out) {
    SimState *s = sim_state();
    sim_state_lock(s);
    *out = s->stats;
    out->entry_fetches = __atomic_load_n(&s->stats.entry_fetches, __ATOMIC_RELAXED);
    sim_state_unlock(s);
}

int calllog_sim_log_count(void) {
    SimState *s = sim_state();
    sim_state_lock(s);
    uint32_t n = s->log_total < CALLLOG_SIM_MAX_LOG ? s->log_total : CALLLOG_SIM_MAX_LOG;
    sim_state_unlock(s);
    return (int)n;
}

int calllog_sim_log_get(int i, CallLogSimCall *out) {
    SimState *s = sim_state();
    int rc = -1;
    sim_state_lock(s);
    uint32_t n = s->log_total < CALLLOG_SIM_MAX_LOG ? s->log_total : CALLLOG_SIM_MAX_LOG;
    if (i >= 0 && (uint32_t)i < n) {
        *out = s->log[(s->log_total - n + (uint32_t)i) % CALLLOG_SIM_MAX_LOG];
        rc = 0;
    }
    sim_state_unlock(s);
    return rc;
}

void calllog_sim_clear_log(void) {
    SimState *s = sim_state();
    sim_state_lock(s);
    sim_clear_log_and_stats(s);
    sim_state_unlock(s);
}
