/* Where the simulated device is kept, for every user of it: the call-log
 * stand-in and calllog-sim. The state file (the device with its phonebook)
 * is $CALLLOG_SIM_STATE, else ./calllog-sim.state; an empty variable counts
 * as unset. A relative name is made absolute against the working directory,
 * so a program that changes it keeps the same file. */
#ifndef SIM_PATHS_H
#define SIM_PATHS_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "calllog_sim.h"

#define SIM_DEFAULT_STATE "calllog-sim.state"

/* path, made absolute, into out; 0, or -1 when it does not fit. */
static inline int sim_absolute_path(char *out, size_t cap, const char *path) {
    if (path[0] == '/')
        return snprintf(out, cap, "%s", path) < (int)cap ? 0 : -1;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL)
        return -1;
    return snprintf(out, cap, "%s/%s", cwd, path) < (int)cap ? 0 : -1;
}

static inline const char *sim_env(const char *name) {
    const char *v = getenv(name);
    return v != NULL && v[0] != '\0' ? v : NULL;
}

/* The state file's name as given (or the default), before it is made absolute. */
static inline const char *sim_state_name(void) {
    const char *v = sim_env(CALLLOG_SIM_ENV);
    return v != NULL ? v : SIM_DEFAULT_STATE;
}

static inline int sim_state_path(char *out, size_t cap) {
    return sim_absolute_path(out, cap, sim_state_name());
}

#endif
