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
#include <time.h>
#include <unistd.h>

#include "sim_paths.h"
#include "sim_state.h"

static SimFile *g_file;
static pthread_once_t g_default_once = PTHREAD_ONCE_INIT;

/* The device lock. Threads of this process queue on g_mutex; processes on a
 * file lock of the state file, which the kernel drops when its holder ends,
 * however it ends (a mutex in the mapping would stay locked under an
 * emulator without robust futexes). A private copy needs the mutex only. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_t g_holder; /* 0: nobody in this process */
static int g_depth;        /* the holder's nesting */
static int g_private;
static int g_lock_fd = -1;
static pid_t g_lock_pid; /* a child gets a descriptor of its own: a shared one shares the lock */
static char g_path[SIM_PATH_MAX];
static SimState *g_building; /* the new device between calllog_sim_begin and commit */
static int g_build_nesting;  /* begins within that one */
static char *g_book_copy;    /* a private copy's phonebook */
static size_t g_book_copy_len;

/* Far more than any phonebook a test needs; bounds what a state file may
 * make a reader allocate. */
#define SIM_BOOK_MAX (256u << 20)

static uint32_t byte_order_mark(void) {
    const unsigned char b[4] = {1, 2, 3, 4};
    uint32_t v;
    memcpy(&v, b, sizeof v);
    return v;
}

static int header_matches(const SimHeader *h) {
    return h->magic == SIM_MAGIC && h->version == SIM_VERSION &&
           h->size == (uint32_t)sizeof(SimFile) && h->byte_order == byte_order_mark();
}

/* A zero-filled file becomes an empty device. */
static void init_file(SimFile *f) {
    memset(f, 0, sizeof *f);
    sim_clear_device(&f->devices[0]);
    sim_clear_device(&f->devices[1]);
    f->header.version = SIM_VERSION;
    f->header.size = (uint32_t)sizeof(SimFile);
    f->header.byte_order = byte_order_mark();
    __atomic_store_n(&f->header.magic, SIM_MAGIC, __ATOMIC_RELEASE);
}

static SimState *current_of(SimFile *f) {
    return &f->devices[__atomic_load_n(&f->current, __ATOMIC_ACQUIRE) & 1u];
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

/* Whether this is the device's side of calllog-sim --device: the user then
 * types its own variable for the state file and the --device command. */
static int on_device_side(void) {
    const char *v = getenv(CALLLOG_SIM_DEVICE_MODE_ENV);
    return v != NULL && v[0] != '\0';
}
static const char *state_var(void) {
    return on_device_side() ? CALLLOG_SIM_DEVICE_STATE_ENV : CALLLOG_SIM_ENV;
}
static const char *tool_name(void) {
    return on_device_side() ? "calllog-sim --device" : "calllog-sim";
}

/* Why a file of size bytes that starts with head[0..n) is no state file of
 * this build, in err; always -1. */
static int refuse(const char *path, off_t size, const unsigned char *head, size_t n, char *err,
                  size_t cap) {
    char keep[128];
    snprintf(keep, sizeof keep,
             "It was left unchanged; point %s at another file, or remove this one.", state_var());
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
        if (h.size != (uint32_t)sizeof(SimFile))
            return say(err, cap,
                       "%s is a state file of another build (a %u-byte record; this build's has "
                       "%u bytes). %s",
                       path, (unsigned)h.size, (unsigned)sizeof(SimFile), keep);
        return say(err, cap, "%s is a state file cut short or grown (%lld bytes of %u). %s", path,
                   (long long)size, (unsigned)sizeof(SimFile), keep);
    }
    int text = memchr(head, '\0', n) == NULL;
    if (text && has_section(head, n))
        return say(err, cap,
                   "%s is not a state file: it seems to be a device description, and was left "
                   "unchanged. %s names the file the device is kept in; to load this "
                   "description, point it elsewhere (or unset it) and use: %s load %s",
                   path, state_var(), tool_name(), path);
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

/* Checks the record at p of an open state file of size bytes: its header,
 * and every count and offset of its device that a reader goes by. */
static int check_record(const char *path, const SimFile *p, off_t size, char *err, size_t cap) {
    if (!header_matches(&p->header))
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
    return say(err, cap,
               "%s is a damaged state file: its %s is %lld, out of range (%lld to %lld). It was "
               "left unchanged; point %s at another file, or remove this one.",
               path, what, value, min, max, state_var());
}

static int check_open_file(const char *path, int fd, struct stat *st, char *err, size_t cap) {
    if (fstat(fd, st) != 0)
        return say(err, cap, "cannot read the state file %s: %s", path, strerror(errno));
    if (S_ISDIR(st->st_mode))
        return say(err, cap, "%s is a folder, not a state file", path);
    if (!S_ISREG(st->st_mode))
        return say(err, cap, "%s is not a regular file, so it cannot be a state file", path);
    if (st->st_size != 0 && st->st_size < (off_t)sizeof(SimFile)) {
        unsigned char head[4096];
        ssize_t n = pread(fd, head, sizeof head, 0);
        return refuse(path, st->st_size, head, n > 0 ? (size_t)n : 0, err, cap);
    }
    return 0;
}

/* Reserves the file's space, so that the mapping never meets a full disk
 * (a write to an unbacked page of a mapping kills the process). */
static int reserve(const char *path, int fd, char *err, size_t cap) {
    int e = posix_fallocate(fd, 0, (off_t)sizeof(SimFile));
    if (e == 0)
        return 0;
    return say(err, cap, "cannot make room for the state file %s: %s", path, strerror(e));
}

/* A device made in the default file, without the variable that names one:
 * said once, as a command in another folder would otherwise quietly work
 * on a device of its own. */
static void note_new_device(const char *path) {
    const char *v = getenv(state_var());
    if (v != NULL && v[0] != '\0')
        return;
    fprintf(stderr, "calllog-sim: made a new, empty device in %s (%s names another file)\n", path,
            state_var());
}

/* The file lock serialises creation and initialisation between processes;
 * the descriptor stays open as the device lock's. Only a missing, empty or
 * zero-filled file is turned into a device. */
static SimFile *map_file(const char *path, int *lock_fd, char *err, size_t cap) {
    int created = 1;
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = 0;
        fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return cannot_open(path, err, cap), NULL;
    SimFile *f = NULL;
    struct stat st;
    if (flock(fd, LOCK_EX) != 0) {
        say(err, cap, "cannot lock the state file %s: %s", path, strerror(errno));
    } else if (check_open_file(path, fd, &st, err, cap) == 0) {
        int fresh = st.st_size == 0;
        if (reserve(path, fd, err, cap) != 0) {
            if (created)
                unlink(path);
            else if (fresh && ftruncate(fd, 0) != 0)
                say(err, cap, "cannot make room for the state file %s: %s", path, strerror(errno));
        } else {
            void *p = mmap(NULL, sizeof(SimFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                say(err, cap, "cannot map the state file %s: %s", path, strerror(errno));
            } else if (fresh || all_zero(p, sizeof(SimFile))) {
                init_file(p);
                if (created)
                    note_new_device(path);
                f = p;
            } else if (check_record(path, p, st.st_size, err, cap) == 0) {
                f = p;
            } else {
                munmap(p, sizeof(SimFile));
            }
        }
        flock(fd, LOCK_UN);
    }
    if (f == NULL)
        close(fd);
    else
        *lock_fd = fd;
    return f;
}

/* The device's phonebook text from the state file at fd, into a new
 * buffer; 0, or -1 when it cannot be read (a file changed since its check). */
static int read_book(int fd, const SimState *s, char **text, size_t *len) {
    *text = NULL;
    *len = 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || (off_t)s->book_offset + s->book_length > st.st_size ||
        s->book_length > SIM_BOOK_MAX)
        return -1;
    char *t = malloc((size_t)s->book_length + 1);
    if (t == NULL || pread(fd, t, s->book_length, s->book_offset) != (ssize_t)s->book_length) {
        free(t);
        return -1;
    }
    t[s->book_length] = '\0';
    *text = t;
    *len = s->book_length;
    return 0;
}

/* The record of the open state file path into rec, checked: 0 for a
 * device, 1 for none yet (an empty or zero-filled file: a creation cut
 * short), -1 with err set. */
static int read_record(const char *path, int fd, SimFile *rec, char *err, size_t cap) {
    struct stat st;
    if (check_open_file(path, fd, &st, err, cap) != 0)
        return -1;
    if (st.st_size == 0)
        return 1;
    if (pread(fd, rec, sizeof(SimFile), 0) != (ssize_t)sizeof(SimFile))
        return say(err, cap, "cannot read the state file %s: %s", path, strerror(errno));
    if (all_zero((const unsigned char *)rec, sizeof(SimFile)))
        return 1;
    return check_record(path, rec, st.st_size, err, cap);
}

/* A private copy of the device in the file, for commands that only read:
 * whatever they do to it (locks, counters) never reaches the file. It is
 * taken under the device lock, with the phonebook that goes with it. */
static SimFile *copy_file(const char *path, char *err, size_t cap) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            say(err, cap,
                "no device yet: %s does not exist. Make one with %s load FILE "
                "(examples/small.device is a sample), or an empty one with %s reset",
                path, tool_name(), tool_name());
        else
            cannot_open(path, err, cap);
        return NULL;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR)
        ;
    SimFile *f =
        mmap(NULL, sizeof(SimFile), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int rc = f == MAP_FAILED ? say(err, cap, "out of memory for a copy of %s", path)
                             : read_record(path, fd, f, err, cap);
    free(g_book_copy);
    g_book_copy = NULL;
    g_book_copy_len = 0;
    if (rc == 1)
        rc = say(err, cap,
                 "no device yet: %s is empty or holds zeros only. Make one with %s load FILE, "
                 "or an empty one with %s reset",
                 path, tool_name(), tool_name());
    else if (rc == 0 && read_book(fd, current_of(f), &g_book_copy, &g_book_copy_len) != 0)
        rc = say(err, cap, "cannot read the phonebook in the state file %s", path);
    close(fd); /* drops the lock */
    if (rc == 0) {
        current_of(f)->stats.lock_depth = 0;
        return f;
    }
    if (f != MAP_FAILED)
        munmap(f, sizeof(SimFile));
    return NULL;
}

/* Whether a writing attach to path would succeed, without creating it. */
static int check_file(const char *path, char *err, size_t cap) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && !missing_folder(path, err, cap) ? 0 : cannot_open(path, err, cap);
    SimFile *rec = malloc(sizeof(SimFile));
    int rc = rec == NULL ? say(err, cap, "out of memory for a look at %s", path)
                         : read_record(path, fd, rec, err, cap);
    free(rec);
    close(fd);
    return rc < 0 ? -1 : 0;
}

int calllog_sim_open(const char *path, int mode, char *err, size_t cap) {
    char def[SIM_PATH_MAX];
    if (path == NULL || path[0] == '\0') {
        if (sim_state_path(def, sizeof def) != 0)
            return say(err, cap, "the state file's name is too long");
        path = def;
    }
    if (mode == CALLLOG_SIM_CHECK)
        return check_file(path, err, cap);
    if (sim_lock_held())
        return say(err, cap, "cannot attach to %s while this thread holds the device lock", path);
    if (strlen(path) >= sizeof g_path)
        return say(err, cap, "the state file's name is too long");
    /* No thread of this process holds the lock while it changes hands. */
    pthread_mutex_lock(&g_mutex);
    int fd = -1;
    SimFile *f =
        mode == CALLLOG_SIM_READ ? copy_file(path, err, cap) : map_file(path, &fd, err, cap);
    if (f != NULL) {
        SimFile *old = g_file;
        if (g_lock_fd >= 0)
            close(g_lock_fd);
        g_lock_fd = fd;
        g_lock_pid = getpid();
        g_private = mode == CALLLOG_SIM_READ;
        snprintf(g_path, sizeof g_path, "%s", path);
        __atomic_store_n(&g_file, f, __ATOMIC_RELEASE);
        if (old != NULL)
            munmap(old, sizeof(SimFile));
    }
    pthread_mutex_unlock(&g_mutex);
    return f != NULL ? 0 : -1;
}

int calllog_sim_attach(const char *path) {
    return calllog_sim_open(path, CALLLOG_SIM_WRITE, NULL, 0);
}

/* The library has no error channel to a script that uses the device through
 * it: a state file it must not touch ends the process, with the reason. */
static void attach_default(void) {
    char err[1024];
    if (g_file == NULL && calllog_sim_open(NULL, CALLLOG_SIM_WRITE, err, sizeof err) != 0) {
        fflush(stdout);
        fprintf(stderr, "calllog-sim: %s\n", err);
        exit(1);
    }
}

static SimFile *sim_file(void) {
    SimFile *f = __atomic_load_n(&g_file, __ATOMIC_ACQUIRE);
    if (f != NULL)
        return f;
    pthread_once(&g_default_once, attach_default);
    return __atomic_load_n(&g_file, __ATOMIC_ACQUIRE);
}

SimState *sim_state(void) {
    return current_of(sim_file());
}

char *calllog_sim_read_phonebook(size_t *len) {
    char *text = NULL;
    *len = 0;
    SimState *s = sim_lock();
    if (g_private) {
        text = malloc(g_book_copy_len + 1);
        if (text != NULL) {
            memcpy(text, g_book_copy != NULL ? g_book_copy : "", g_book_copy_len);
            text[g_book_copy_len] = '\0';
            *len = g_book_copy_len;
        }
    } else if (read_book(g_lock_fd, s, &text, len) != 0) {
        text = NULL;
    }
    sim_unlock();
    return text;
}

/* --- the device lock ------------------------------------------------------ */

int sim_lock_held(void) {
    return pthread_equal(__atomic_load_n(&g_holder, __ATOMIC_ACQUIRE), pthread_self());
}

static void file_lock(void) {
    if (g_private)
        return;
    if (g_lock_pid != getpid()) {
        int fd = open(g_path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            fflush(stdout);
            fprintf(stderr, "calllog-sim: cannot open the state file %s again: %s\n", g_path,
                    strerror(errno));
            exit(1);
        }
        close(g_lock_fd); /* the parent's lock stays on its own descriptor */
        g_lock_fd = fd;
        g_lock_pid = getpid();
    }
    while (flock(g_lock_fd, LOCK_EX) != 0 && errno == EINTR)
        ;
}

/* What a holder that died left behind: a lock depth that no one holds. */
static void recover(SimFile *f) {
    current_of(f)->stats.lock_depth = 0;
}

SimState *sim_lock(void) {
    SimFile *f = sim_file();
    if (sim_lock_held()) {
        g_depth++;
        return g_building != NULL ? g_building : current_of(f);
    }
    pthread_mutex_lock(&g_mutex);
    f = g_file;
    file_lock();
    __atomic_store_n(&g_holder, pthread_self(), __ATOMIC_RELEASE);
    g_depth = 1;
    if (!g_private)
        recover(f);
    return current_of(f);
}

void sim_unlock(void) {
    if (!sim_lock_held() || --g_depth > 0)
        return;
    __atomic_store_n(&g_holder, (pthread_t)0, __ATOMIC_RELEASE);
    if (!g_private)
        flock(g_lock_fd, LOCK_UN);
    pthread_mutex_unlock(&g_mutex);
}

void calllog_sim_hold(void) {
    sim_lock();
}

void calllog_sim_release(void) {
    sim_unlock();
}

/* --- whole-device changes --------------------------------------------------- */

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
        say(err, cap, "the phonebook's text (%zu bytes) is over %u bytes", len, SIM_BOOK_MAX);
    else if (bad)
        say(err, cap, "out of memory for the phonebook");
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
    const SimState *cur = current_of(f);
    const uint32_t base = (uint32_t)sizeof(SimFile);
    uint32_t at = cur->book_length == 0 || len <= cur->book_offset - base
                      ? base
                      : cur->book_offset + cur->book_length;
    /* A regular file takes a write whole, or as much as the disk has room for. */
    ssize_t n = len > 0 ? pwrite(g_lock_fd, text, len, at) : 0;
    int rc = n == (ssize_t)len
                 ? 0
                 : say(err, cap, "cannot write the phonebook into the state file %s: %s", g_path,
                       strerror(n < 0 ? errno : ENOSPC));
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
    SimState *cur = current_of(f);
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
        return say(err, cap, "no device is being built");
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

/* All of it, but the lock depth, which its holder keeps. */
void sim_clear_device(SimState *s) {
    const int32_t depth = s->stats.lock_depth;
    memset(s, 0, sizeof *s);
    s->fail_recv_after = -1;
    s->stats.lock_depth = depth;
    s->stats.max_lock_depth = depth;
}

void calllog_sim_reset(void) {
    calllog_sim_begin();
    calllog_sim_commit(NULL, NULL, NULL, 0);
}

void calllog_sim_get_stats(CallLogSimStats *out) {
    SimState *s = sim_lock();
    *out = s->stats;
    out->entry_fetches = __atomic_load_n(&s->stats.entry_fetches, __ATOMIC_RELAXED);
    sim_unlock();
}

int calllog_sim_log_count(void) {
    SimState *s = sim_lock();
    uint32_t n = s->log_total < CALLLOG_SIM_MAX_LOG ? s->log_total : CALLLOG_SIM_MAX_LOG;
    sim_unlock();
    return (int)n;
}

int calllog_sim_log_get(int i, CallLogSimCall *out) {
    int rc = -1;
    SimState *s = sim_lock();
    uint32_t n = s->log_total < CALLLOG_SIM_MAX_LOG ? s->log_total : CALLLOG_SIM_MAX_LOG;
    if (i >= 0 && (uint32_t)i < n) {
        *out = s->log[(s->log_total - n + (uint32_t)i) % CALLLOG_SIM_MAX_LOG];
        rc = 0;
    }
    sim_unlock();
    return rc;
}

void calllog_sim_clear_log(void) {
    SimState *s = sim_lock();
    sim_clear_log_and_stats(s);
    sim_unlock();
}
