/* Attaching to the state file: mapping it, or a private copy of it for
 * commands that only read, and the phonebook text that goes with it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_paths.h"
#include "state_parts.h"

SimFile *g_file;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_t g_holder;
int g_depth;
int g_private;
int g_lock_fd = -1;
pid_t g_lock_pid;
char g_path[SIM_PATH_MAX];
SimState *g_building;
int g_build_nesting;
char *g_book_copy;
size_t g_book_copy_len;
static pthread_once_t g_default_once = PTHREAD_ONCE_INIT;

/* A zero-filled file becomes an empty device. */
static void init_file(SimFile *f) {
    memset(f, 0, sizeof *f);
    sim_clear_device(&f->devices[0]);
    sim_clear_device(&f->devices[1]);
    f->header.version = SIM_VERSION;
    f->header.size = (uint32_t)sizeof(SimFile);
    f->header.byte_order = sim_byte_order_mark();
    __atomic_store_n(&f->header.magic, SIM_MAGIC, __ATOMIC_RELEASE);
}

SimState *sim_current_of(SimFile *f) {
    return &f->devices[__atomic_load_n(&f->current, __ATOMIC_ACQUIRE) & 1u];
}

/* Reserves the file's space, so that the mapping never meets a full disk
 * (a write to an unbacked page of a mapping kills the process). */
static int reserve(const char *path, int fd, char *err, size_t cap) {
    int e = posix_fallocate(fd, 0, (off_t)sizeof(SimFile));
    if (e == 0)
        return 0;
    return sim_say(err, cap, "cannot make room for the state file %s: %s", path, strerror(e));
}

/* A device made in the default file, without the variable that names one:
 * said once, as a command in another folder would otherwise quietly work
 * on a device of its own. */
static void note_new_device(const char *path) {
    const char *v = getenv(sim_state_var());
    if (v != NULL && v[0] != '\0')
        return;
    fprintf(stderr, "calllog-sim: made a new, empty device in %s (%s names another file)\n", path,
            sim_state_var());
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
        return sim_cannot_open(path, err, cap), NULL;
    SimFile *f = NULL;
    struct stat st;
    if (flock(fd, LOCK_EX) != 0) {
        sim_say(err, cap, "cannot lock the state file %s: %s", path, strerror(errno));
    } else if (sim_check_open_file(path, fd, &st, err, cap) == 0) {
        int fresh = st.st_size == 0;
        if (reserve(path, fd, err, cap) != 0) {
            if (created)
                unlink(path);
            else if (fresh && ftruncate(fd, 0) != 0)
                sim_say(err, cap, "cannot make room for the state file %s: %s", path,
                        strerror(errno));
        } else {
            void *p = mmap(NULL, sizeof(SimFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                sim_say(err, cap, "cannot map the state file %s: %s", path, strerror(errno));
            } else if (fresh || sim_all_zero(p, sizeof(SimFile))) {
                init_file(p);
                if (created)
                    note_new_device(path);
                f = p;
            } else if (sim_check_record(path, p, st.st_size, err, cap) == 0) {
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
    if (sim_check_open_file(path, fd, &st, err, cap) != 0)
        return -1;
    if (st.st_size == 0)
        return 1;
    if (pread(fd, rec, sizeof(SimFile), 0) != (ssize_t)sizeof(SimFile))
        return sim_say(err, cap, "cannot read the state file %s: %s", path, strerror(errno));
    if (sim_all_zero((const unsigned char *)rec, sizeof(SimFile)))
        return 1;
    return sim_check_record(path, rec, st.st_size, err, cap);
}

/* A private copy of the device in the file, for commands that only read:
 * whatever they do to it (locks, counters) never reaches the file. It is
 * taken under the device lock, with the phonebook that goes with it. */
static SimFile *copy_file(const char *path, char *err, size_t cap) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            sim_say(err, cap,
                    "no device yet: %s does not exist. Make one with %s load FILE "
                    "(examples/small.device is a sample), or an empty one with %s reset",
                    path, sim_tool_name(), sim_tool_name());
        else
            sim_cannot_open(path, err, cap);
        return NULL;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR)
        ;
    SimFile *f =
        mmap(NULL, sizeof(SimFile), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int rc = f == MAP_FAILED ? sim_say(err, cap, "out of memory for a copy of %s", path)
                             : read_record(path, fd, f, err, cap);
    free(g_book_copy);
    g_book_copy = NULL;
    g_book_copy_len = 0;
    if (rc == 1)
        rc = sim_say(err, cap,
                     "no device yet: %s is empty or holds zeros only. Make one with %s load FILE, "
                     "or an empty one with %s reset",
                     path, sim_tool_name(), sim_tool_name());
    else if (rc == 0 && read_book(fd, sim_current_of(f), &g_book_copy, &g_book_copy_len) != 0)
        rc = sim_say(err, cap, "cannot read the phonebook in the state file %s", path);
    close(fd); /* drops the lock */
    if (rc == 0) {
        sim_current_of(f)->stats.lock_depth = 0;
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
        return errno == ENOENT && !sim_missing_folder(path, err, cap)
                   ? 0
                   : sim_cannot_open(path, err, cap);
    SimFile *rec = malloc(sizeof(SimFile));
    int rc = rec == NULL ? sim_say(err, cap, "out of memory for a look at %s", path)
                         : read_record(path, fd, rec, err, cap);
    free(rec);
    close(fd);
    return rc < 0 ? -1 : 0;
}

int calllog_sim_open(const char *path, int mode, char *err, size_t cap) {
    char def[SIM_PATH_MAX];
    if (path == NULL || path[0] == '\0') {
        if (sim_state_path(def, sizeof def) != 0)
            return sim_say(err, cap, "the state file's name is too long");
        path = def;
    }
    if (mode == CALLLOG_SIM_CHECK)
        return check_file(path, err, cap);
    if (sim_lock_held())
        return sim_say(err, cap, "cannot attach to %s while this thread holds the device lock",
                       path);
    if (strlen(path) >= sizeof g_path)
        return sim_say(err, cap, "the state file's name is too long");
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

SimFile *sim_file(void) {
    SimFile *f = __atomic_load_n(&g_file, __ATOMIC_ACQUIRE);
    if (f != NULL)
        return f;
    pthread_once(&g_default_once, attach_default);
    return __atomic_load_n(&g_file, __ATOMIC_ACQUIRE);
}

SimState *sim_state(void) {
    return sim_current_of(sim_file());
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
