/* Attaching to the state file, and the bookkeeping shared by all operations. */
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

#include "sim_state.h"

static SimState *g_state;
static pthread_once_t g_default_once = PTHREAD_ONCE_INIT;

/* Process-shared error-checking mutex, robust where the system supports it
 * (an emulator without robust futexes refuses the robust kind). */
static void init_shared_mutex(pthread_mutex_t *m, int type) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_settype(&a, type);
    if (pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) != 0 ||
        pthread_mutex_init(m, &a) != 0) {
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_STALLED);
        if (pthread_mutex_init(m, &a) != 0) {
            fprintf(stderr, "calllog sim: cannot initialise a shared mutex\n");
            abort();
        }
    }
    pthread_mutexattr_destroy(&a);
}

static uint32_t byte_order_mark(void) {
    const unsigned char b[4] = {1, 2, 3, 4};
    uint32_t v;
    memcpy(&v, b, sizeof v);
    return v;
}

static int header_matches(const SimState *s) {
    return s->header.magic == SIM_MAGIC && s->header.version == SIM_VERSION &&
           s->header.size == (uint32_t)sizeof(SimState) &&
           s->header.byte_order == byte_order_mark();
}

/* A zero-filled (or stale) record becomes an empty device. */
static void init_state(SimState *s) {
    memset(s, 0, sizeof *s);
    init_shared_mutex(&s->call_log_lock, PTHREAD_MUTEX_ERRORCHECK);
    init_shared_mutex(&s->state_lock, PTHREAD_MUTEX_NORMAL);
    sim_clear_device(s);
    s->header.version = SIM_VERSION;
    s->header.size = (uint32_t)sizeof(SimState);
    s->header.byte_order = byte_order_mark();
    __atomic_store_n(&s->header.magic, SIM_MAGIC, __ATOMIC_RELEASE);
}

static SimState *map_anonymous(void) {
    void *p =
        mmap(NULL, sizeof(SimState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return NULL;
    init_state((SimState *)p);
    return (SimState *)p;
}

/* The file lock serialises creation and initialisation between processes. */
static SimState *map_file(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return NULL;
    SimState *s = NULL;
    struct stat st;
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0) {
        int ok = 1;
        if (st.st_size != (off_t)sizeof(SimState))
            ok = ftruncate(fd, 0) == 0 && ftruncate(fd, (off_t)sizeof(SimState)) == 0;
        void *p = ok ? mmap(NULL, sizeof(SimState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
        if (p != MAP_FAILED) {
            s = (SimState *)p;
            if (!header_matches(s))
                init_state(s);
        }
        flock(fd, LOCK_UN);
    }
    close(fd);
    return s;
}

int calllog_sim_attach(const char *path) {
    if (path == NULL)
        path = getenv(CALLLOG_SIM_ENV);
    SimState *s = (path != NULL && path[0] != '\0') ? map_file(path) : map_anonymous();
    if (s == NULL)
        return -1;
    SimState *old = g_state;
    __atomic_store_n(&g_state, s, __ATOMIC_RELEASE);
    if (old != NULL)
        munmap(old, sizeof(SimState));
    return 0;
}

static void attach_default(void) {
    if (g_state == NULL && calllog_sim_attach(NULL) != 0) {
        const char *path = getenv(CALLLOG_SIM_ENV);
        fprintf(stderr, "calllog sim: cannot attach state file %s: %s\n", path ? path : "(none)",
                strerror(errno));
        abort();
    }
}

SimState *sim_state(void) {
    SimState *s = __atomic_load_n(&g_state, __ATOMIC_ACQUIRE);
    if (s != NULL)
        return s;
    pthread_once(&g_default_once, attach_default);
    return __atomic_load_n(&g_state, __ATOMIC_ACQUIRE);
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
