/* Where the simulated device keeps its files, for every user of it: the
 * call-log stand-in, the phonebook stand-in and calllog-sim. The state file is
 * $CALLLOG_SIM_STATE, else ./calllog-sim.state; the phonebook is
 * $PHONEBOOK_SIM_FILE, else the state file's name + ".phonebook". An empty
 * variable counts as unset. Relative names are made absolute against the
 * working directory, so a program that changes it keeps the same files. */
#ifndef SIM_PATHS_H
#define SIM_PATHS_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "calllog_sim.h"
#include "phonebook_sim.h"

#define SIM_DEFAULT_STATE "calllog-sim.state"
#define SIM_PHONEBOOK_SUFFIX ".phonebook"
/* First line of every phonebook file the kit writes: a file that does not
 * start with it is the user's and is never replaced. */
#define SIM_PHONEBOOK_MARK "# Phonebook of the simulated device"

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

static inline int sim_phonebook_path(char *out, size_t cap) {
    const char *v = sim_env(PHONEBOOK_SIM_ENV);
    if (v != NULL)
        return sim_absolute_path(out, cap, v);
    if (sim_state_path(out, cap) != 0)
        return -1;
    size_t n = 0;
    while (out[n] != '\0')
        n++;
    return snprintf(out + n, cap - n, "%s", SIM_PHONEBOOK_SUFFIX) < (int)(cap - n) ? 0 : -1;
}

#endif
