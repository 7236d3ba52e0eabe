/* Starting programs against the simulated device: the environment that lets
 * them find the module and the stand-ins and see this device, and a private
 * IPC namespace of their own (the module creates the phonebook's System V
 * segment with mode 0, and such segments are machine-wide). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wordexp.h>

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

int tool_path(char *path, size_t cap) {
    ssize_t n = readlink("/proc/self/exe", path, cap - 1);
    if (n <= 0)
        return -1;
    path[n] = '\0';
    return 0;
}

int tool_dir(char *dir, size_t cap) {
    char *slash = tool_path(dir, cap) == 0 ? strrchr(dir, '/') : NULL;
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

/* The search paths name this program's folder by a descriptor that every
 * program started below inherits, never by its own name: a ';' or '?' in
 * it would be Lua's separator and placeholder, a ':' or ';' the loader's. */
static int set_paths(const char *dir, const Layout *l) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY); /* inherited: no O_CLOEXEC */
    if (fd < 0)
        return -1;
    char libs[256], cpath[256];
    snprintf(libs, sizeof libs, "/proc/self/fd/%d/%s:/proc/self/fd/%d/%s", fd, l->lib, fd,
             l->phonebook);
    snprintf(cpath, sizeof cpath, "/proc/self/fd/%d/%s/?.so;/proc/self/fd/%d/%s/?.so", fd,
             l->module, fd, l->sim_lua);
    /* ";;" keeps Lua's default places after ours. */
    return prepend("LD_LIBRARY_PATH", libs, ":", NULL) == 0 &&
                   prepend("LUA_CPATH", cpath, ";", ";;") == 0
               ? 0
               : -1;
}

/* The warning mode: its wrapper of the module runs before every script,
 * through LUA_INIT, which the user's own LUA_INIT follows. */
static int set_warn_init(const char *dir, const Layout *l, char *err, size_t cap) {
    char init[8192];
    snprintf(init, sizeof init, "@%s/%s/" WARN_SCRIPT, dir, l->sim_lua);
    if (access(init + 1, R_OK) != 0) {
        snprintf(err, cap, "no %s beside calllog_sim.so (%s): --warn needs it", WARN_SCRIPT,
                 init + 1);
        return -1;
    }
    const char *user = getenv("LUA_INIT");
    if ((user != NULL && getenv(USER_LUA_INIT_ENV) == NULL &&
         setenv(USER_LUA_INIT_ENV, user, 1) != 0) ||
        setenv("LUA_INIT", init, 1) != 0) {
        snprintf(err, cap, "cannot set the program's environment");
        return -1;
    }
    return 0;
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
    if (sim_env(WARN_ENV) != NULL && set_warn_init(dir, layout, err, cap) != 0)
        return -1;
    if (setenv(CALLLOG_SIM_ENV, p->state, 1) != 0 || set_paths(dir, layout) != 0) {
        snprintf(err, cap, "cannot set the program's environment");
        return -1;
    }
    return 0;
}

int tool_find_program(const char *name, char *out, size_t cap) {
    if (strchr(name, '/') != NULL)
        return snprintf(out, cap, "%s", name) < (int)cap && access(name, X_OK) == 0 ? 0 : -1;
    const char *path = getenv("PATH");
    if (path == NULL)
        path = "/usr/local/bin:/usr/bin:/bin";
    for (const char *dir = path;; dir++) {
        const char *end = strchr(dir, ':');
        size_t len = end != NULL ? (size_t)(end - dir) : strlen(dir);
        if (snprintf(out, cap, "%.*s/%s", (int)len, len > 0 ? dir : ".", name) < (int)cap &&
            access(out, X_OK) == 0)
            return 0;
        if (end == NULL)
            return -1;
        dir = end;
    }
}

static int runnable(const char *name) {
    char file[8192];
    return tool_find_program(name, file, sizeof file) == 0;
}

/* How to get a program that is not there, for the ones the docs name. */
static const char *how_to_get(const char *name) {
    static const struct {
        const char *name, *how;
    } known[] = {
        {"lua5.1", "Debian's lua5.1 package has it (apt-get install lua5.1)"},
        {"luajit", "Debian's luajit package has it (apt-get install luajit)"},
        {"busted", "Debian's lua-busted package has it (apt-get install lua-busted), or "
                   "luarocks install busted"},
        {"unshare", "util-linux has it (apt-get install util-linux)"},
    };
    const char *base = strrchr(name, '/') != NULL ? strrchr(name, '/') + 1 : name;
    for (size_t i = 0; i < sizeof known / sizeof known[0]; i++)
        if (strcmp(base, known[i].name) == 0)
            return known[i].how;
    return "install it, or put its folder on PATH";
}

int launch_interpreter(char **words, int max, char *err, size_t cap) {
    static wordexp_t w; /* kept: words point into it */
    const char *v = sim_env(TOOL_LUA_ENV);
    if (v == NULL)
        v = "lua5.1";
    int rc = wordexp(v, &w, WRDE_NOCMD | WRDE_UNDEF);
    if (rc != 0 || w.we_wordc == 0 || w.we_wordc >= (size_t)max) {
        snprintf(err, cap, "%s=%s: %s", TOOL_LUA_ENV, v,
                 rc == WRDE_CMDSUB   ? "a command in it is not run"
                 : rc == WRDE_BADVAL ? "it names a variable that is not set"
                 : rc != 0           ? "not a command line (a quote without its end?)"
                                     : "no program, or too many words");
        return -1;
    }
    for (size_t i = 0; i <= w.we_wordc; i++)
        words[i] = w.we_wordv[i];
    return (int)w.we_wordc;
}

int launch_isolated(char *const argv[], int how, char *err, size_t cap) {
    /* Said here, before the namespace: unshare would only say it failed. */
    const char *missing = !runnable("unshare") ? "unshare" : !runnable(argv[0]) ? argv[0] : NULL;
    if (missing != NULL) {
        snprintf(err, cap, "cannot run %s: %s %s; %s", argv[0], missing == argv[0] ? "it" : missing,
                 strchr(missing, '/') != NULL ? "is not an executable" : "is not on PATH",
                 how_to_get(missing));
        return -1;
    }
    int argc = 0;
    while (argv[argc] != NULL)
        argc++;
    char **args = calloc((size_t)argc + 8, sizeof *args);
    if (args == NULL) {
        snprintf(err, cap, "out of memory");
        return -1;
    }
    int n = 0;
    args[n++] = "unshare";
    /* Without root, a user namespace of its own gives the right to unshare. */
    if (geteuid() != 0)
        args[n++] = "--map-root-user";
    if (how & LAUNCH_IPC)
        args[n++] = "--ipc";
    /* The end of the namespace's first process ends every process in it. */
    if (how & LAUNCH_PID) {
        args[n++] = "--pid";
        args[n++] = "--fork";
        args[n++] = "--kill-child";
    }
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
