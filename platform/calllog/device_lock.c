/* The device lock, which every reader and writer of the device takes. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "state_parts.h"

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
    sim_current_of(f)->stats.lock_depth = 0;
}

SimState *sim_lock(void) {
    SimFile *f = sim_file();
    if (sim_lock_held()) {
        g_depth++;
        return g_building != NULL ? g_building : sim_current_of(f);
    }
    pthread_mutex_lock(&g_mutex);
    f = g_file;
    file_lock();
    __atomic_store_n(&g_holder, pthread_self(), __ATOMIC_RELEASE);
    g_depth = 1;
    if (!g_private)
        recover(f);
    return sim_current_of(f);
}

void sim_unlock(void) {
    if (!sim_lock_held() || --g_depth > 0)
        return;
    __atomic_store_n(&g_holder, (pthread_t)0, __ATOMIC_RELEASE);
    if (!g_private)
        flock(g_lock_fd, LOCK_UN);
    pthread_mutex_unlock(&g_mutex);
}
