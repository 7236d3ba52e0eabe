/* Starting programs against the simulated device: the environment that lets
 * them find the module and the stand-ins and see this device, and a private
 * IPC namespace of their own (the module creates the phonebook's System V
 * segment with mode 0, and such segments are machine-wide). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "phonebook_sim.h"
#include "sim_tool.h"

/* Where the stand-ins and the module lie, relative to this program: in the
 * build tree, and where the install rules put them. */
typedef struct Layout {
    const char *lib;
    const char *phonebook;
    const char *sim_lua;
    const char *module;
} Layout;

static const Layout layouts[] = {
    {TOOL_BUILD_LIB, TOOL_BUILD_PHONEBOOK, TOOL_BUILD_SIM_LUA, TOOL_BUILD_MODULE},
    {TOOL_INSTALL_LIB, TOOL_INSTALL_LIB, TOOL_INSTALL_SIM_LUA, TOOL_INSTALL_MODULE},
};

int tool_dir(char *dir, size_t cap) {
    ssize_t n = readlink("/proc/self/exe", dir, cap - 1);
    if (n <= 0)
        return -1;
    dir[n] = '\0';
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        return -1;
    *slash = '\0';
    return 0;
}

static int find_layout(char *dir, size_t cap, const Layout **out) {
    if (tool_dir(dir, cap) != 0)
        return -1;
    for (size_t i = 0; i < sizeof layouts / sizeof layouts[0]; i++) {
        const Layout *l = &layouts[i];
        char lib[8192], book[8192], sim[8192];
        snprintf(lib, sizeof lib, "%s/%s/libcalllog.so.1", dir, l->lib);
        snprintf(book, sizeof book, "%s/%s/libphonebook.so", dir, l->phonebook);
        snprintf(sim, sizeof sim, "%s/%s/calllog_sim.so", dir, l->sim_lua);
        if (access(lib, R_OK) == 0 && access(book, R_OK) == 0 && access(sim, R_OK) == 0) {
            *out = l;
            return 0;
        }
    }
    return -1;
}

/* Puts first in front of the variable's value, or of fallback when unset. */
static int prepend(const char *var, const char *first, const char *sep, const char *fallback) {
    const char *old = getenv(var);
    if (old == NULL || old[0] == '\0')
        old = fallback;
    char *value;
    int rc =
        old != NULL ? asprintf(&value, "%s%s%s", first, sep, old) : asprintf(&value, "%s", first);
    if (rc < 0)
        return -1;
    rc = setenv(var, value, 1);
    free(value);
    return rc;
}

static int set_paths(const char *dir, const Layout *l) {
    char libs[16384], cpath[16384];
    snprintf(libs, sizeof libs, "%s/%s:%s/%s", dir, l->lib, dir, l->phonebook);
    snprintf(cpath, sizeof cpath, "%s/%s/?.so;%s/%s/?.so", dir, l->module, dir, l->sim_lua);
    /* ";;" keeps Lua's default places after ours. */
    return prepend("LD_LIBRARY_PATH", libs, ":", NULL) == 0 &&
                   prepend("LUA_CPATH", cpath, ";", ";;") == 0
               ? 0
               : -1;
}

int launch_prepare(const Paths *p, char *err, size_t cap) {
    char dir[4096];
    const Layout *layout = NULL;
    if (calllog_sim_open(p->state, CALLLOG_SIM_CHECK, err, cap) != 0)
        return -1;
    if (find_layout(dir, sizeof dir, &layout) != 0) {
        snprintf(err, cap,
                 "cannot find the simulated device's libraries (libcalllog.so.1, "
                 "libphonebook.so, calllog_sim.so) beside this program");
        return -1;
    }
    if (setenv(CALLLOG_SIM_ENV, p->state, 1) != 0 ||
        setenv(PHONEBOOK_SIM_ENV, p->phonebook, 1) != 0 || set_paths(dir, layout) != 0) {
        snprintf(err, cap, "cannot set the program's environment");
        return -1;
    }
    return 0;
}

int launch_isolated(char *const argv[], char *err, size_t cap) {
    int argc = 0;
    while (argv[argc] != NULL)
        argc++;
    char **args = calloc((size_t)argc + 5, sizeof *args);
    if (args == NULL) {
        snprintf(err, cap, "out of memory");
        return -1;
    }
    int n = 0;
    args[n++] = "unshare";
    /* Without root, a user namespace of its own gives the right to unshare. */
    if (geteuid() != 0)
        args[n++] = "--map-root-user";
    args[n++] = "--ipc";
    args[n++] = "--";
    for (int i = 0; i < argc; i++)
        args[n++] = argv[i];
    args[n] = NULL;
    fflush(NULL);
    execvp(args[0], args);
    snprintf(err, cap, "cannot run unshare: %s", strerror(errno));
    free(args);
    return -1;
}
