/* run: a Lua script against the simulated device, in a private IPC namespace
 * of its own (the module creates the phonebook's System V segment with mode 0,
 * and such segments are machine-wide), with the module and the stand-ins on
 * the script's search paths. */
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

static int find_layout(char *dir, size_t cap, const Layout **out) {
    ssize_t n = readlink("/proc/self/exe", dir, cap - 1);
    if (n <= 0)
        return -1;
    dir[n] = '\0';
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        return -1;
    *slash = '\0';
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

int cmd_run(const Paths *p, int argc, char **argv) {
    char dir[4096];
    const Layout *layout = NULL;
    if (find_layout(dir, sizeof dir, &layout) != 0) {
        fprintf(stderr, TOOL_NAME ": cannot find the simulated device's libraries "
                                  "(libcalllog.so.1, libphonebook.so, calllog_sim.so) beside "
                                  "this program\n");
        return 1;
    }
    if (setenv(CALLLOG_SIM_ENV, p->state, 1) != 0 ||
        setenv(PHONEBOOK_SIM_ENV, p->phonebook, 1) != 0 || set_paths(dir, layout) != 0) {
        fprintf(stderr, TOOL_NAME ": cannot set the script's environment\n");
        return 1;
    }

    const char *lua = getenv(TOOL_LUA_ENV);
    char *words = strdup(lua != NULL && lua[0] != '\0' ? lua : "lua5.1");
    char **args = calloc((size_t)argc + strlen(words) + 8, sizeof *args);
    if (words == NULL || args == NULL) {
        fprintf(stderr, TOOL_NAME ": out of memory\n");
        return 1;
    }
    int n = 0;
    args[n++] = "unshare";
    /* Without root, a user namespace of its own gives the right to unshare. */
    if (geteuid() != 0)
        args[n++] = "--map-root-user";
    args[n++] = "--ipc";
    args[n++] = "--";
    char *save = NULL;
    for (char *w = strtok_r(words, " \t", &save); w != NULL; w = strtok_r(NULL, " \t", &save))
        args[n++] = w;
    for (int i = 0; i < argc; i++)
        args[n++] = argv[i];
    args[n] = NULL;
    fflush(NULL);
    execvp(args[0], args);
    fprintf(stderr, TOOL_NAME ": cannot run unshare: %s\n", strerror(errno));
    return 1;
}
