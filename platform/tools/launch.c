/* Starting programs against the simulated device: the environment that lets
 * them find the module and the stand-ins and see this device, and a private
 * IPC namespace of their own (the module creates the phonebook's System V
 * segment with mode 0, and such segments are machine-wide). */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

/* Characters that a search path cannot carry in a folder's name: Lua's
 * separator and placeholder, the loader's separators and the start of its
 * $ORIGIN-like names. */
#define PATH_SPECIALS ";?:$"

/* A private folder that holds a link to this program's folder, made when
 * that folder's name holds one of them; removed when the tool ends, by the
 * process that made it, which holds a lock on it while it lives. A tool
 * killed outright cannot remove it: the next one removes every such folder
 * of this user's that no live tool holds. */
#define LINK_PREFIX "calllog-sim."
static char g_link_dir[4096];
static pid_t g_link_owner;
static int g_link_lock = -1;

int tool_temp_dir(const char *name, const char *avoid, char *out, size_t cap, char *err,
                  size_t errcap) {
    const char *tmp = getenv("TMPDIR");
    char why[256] = "";
    if (tmp != NULL && tmp[0] == '/' && (avoid == NULL || strpbrk(tmp, avoid) == NULL)) {
        if (snprintf(out, cap, "%s/%s.XXXXXX", tmp, name) < (int)cap && mkdtemp(out) != NULL)
            return 0;
        snprintf(why, sizeof why, "$TMPDIR (%s): %s; ", tmp, strerror(errno));
    }
    if (snprintf(out, cap, "/tmp/%s.XXXXXX", name) < (int)cap && mkdtemp(out) != NULL)
        return 0;
    snprintf(err, errcap, "cannot make a folder of its own in %s/tmp: %s", why, strerror(errno));
    out[0] = '\0';
    return -1;
}

/* Removes the folders in tmp that a killed tool left: its link, then the
 * folder, and nothing else; one that holds anything more is left alone. */
static void sweep_links(const char *tmp) {
    DIR *d = opendir(tmp);
    if (d == NULL)
        return;
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        struct stat st;
        if (strncmp(e->d_name, LINK_PREFIX, sizeof LINK_PREFIX - 1) != 0 ||
            strlen(e->d_name) != sizeof LINK_PREFIX - 1 + 6 ||
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat kit;
        /* Without its link it may be one being made: left for a minute. */
        const int has_kit = fstatat(fd, "kit", &kit, AT_SYMLINK_NOFOLLOW) == 0;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            (has_kit ? S_ISLNK(kit.st_mode) : st.st_mtime < time(NULL) - 60) &&
            (!has_kit || unlinkat(fd, "kit", 0) == 0))
            unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
        close(fd);
    }
    closedir(d);
}

static void sweep_stale_links(void) {
    const char *tmp = getenv("TMPDIR");
    if (tmp != NULL && tmp[0] == '/' && strcmp(tmp, "/tmp") != 0)
        sweep_links(tmp);
    sweep_links("/tmp");
}

static int make_link(const char *dir, char *kit, size_t cap, char *err, size_t errcap) {
    if (g_link_dir[0] != '\0') {
        snprintf(err, errcap, "cannot name a second folder through a link");
        return -1; /* one a process */
    }
    sweep_stale_links();
    if (tool_temp_dir("calllog-sim", PATH_SPECIALS, g_link_dir, sizeof g_link_dir, err, errcap) !=
        0)
        return -1;
    g_link_owner = getpid();
    g_link_lock = open(g_link_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_link_lock < 0 || flock(g_link_lock, LOCK_EX) != 0 ||
        snprintf(kit, cap, "%s/kit", g_link_dir) >= (int)cap || symlink(dir, kit) != 0) {
        snprintf(err, errcap, "cannot make a link in %s: %s", g_link_dir, strerror(errno));
        launch_cleanup();
        return -1;
    }
    return 0;
}

void launch_cleanup(void) {
    if (g_link_dir[0] == '\0' || g_link_owner != getpid())
        return;
    char kit[sizeof g_link_dir + 8];
    snprintf(kit, sizeof kit, "%s/kit", g_link_dir);
    unlink(kit);
    rmdir(g_link_dir);
    g_link_dir[0] = '\0';
    if (g_link_lock >= 0)
        close(g_link_lock);
    g_link_lock = -1;
}

/* The search paths name this program's folder as it stands, or through the
 * private link when its name holds a character they cannot carry: never by
 * a descriptor, which a program below may close (a shell's 3>&-, Python's
 * subprocess). */
int launch_path_name(const char *dir, const char *specials, char *out, size_t cap, char *err,
                     size_t errcap) {
    if (strpbrk(dir, specials) == NULL) {
        if (snprintf(out, cap, "%s", dir) < (int)cap)
            return 0;
        snprintf(err, errcap, "the folder's name is too long: %s", dir);
        return -1;
    }
    return make_link(dir, out, cap, err, errcap);
}

static int set_paths(const char *dir, const Layout *l, char *err, size_t cap) {
    char at[4096];
    if (launch_path_name(dir, PATH_SPECIALS, at, sizeof at, err, cap) != 0)
        return -1;
    char libs[16384], cpath[16384], path[8192];
    if (snprintf(libs, sizeof libs, "%s/%s:%s/%s", at, l->lib, at, l->phonebook) >=
            (int)sizeof libs ||
        snprintf(cpath, sizeof cpath, "%s/%s/?.so;%s/%s/?.so", at, l->module, at, l->sim_lua) >=
            (int)sizeof cpath ||
        snprintf(path, sizeof path, "%s/%s/?.lua", at, l->sim_lua) >= (int)sizeof path) {
        snprintf(err, cap, "the search paths are too long");
        return -1;
    }
    /* ";;" keeps Lua's default places after ours. The page library lies
     * beside calllog_sim, and a copy of a page's own, put first on
     * package.path as the example pages put theirs, still comes first. */
    if (prepend("LD_LIBRARY_PATH", libs, ":", NULL) == 0 &&
        prepend("LUA_CPATH", cpath, ";", ";;") == 0 && prepend("LUA_PATH", path, ";", ";;") == 0)
        return 0;
    snprintf(err, cap, "cannot set the program's environment");
    return -1;
}

/* The warning mode's wrapper of the module, and under --device the script
 * that says how to get a C module the device lacks (which then runs the
 * wrapper when asked for), run before every script through LUA_INIT; the
 * user's own LUA_INIT follows them. */
static int set_init(const char *dir, const Layout *l, char *err, size_t cap) {
    const char *script = sim_env(DEVICE_MODE_ENV) != NULL ? DEVICE_SCRIPT
                         : sim_env(WARN_ENV) != NULL      ? WARN_SCRIPT
                                                          : NULL;
    if (script == NULL)
        return 0;
    char init[8192];
    snprintf(init, sizeof init, "@%s/%s/%s", dir, l->sim_lua, script);
    if (access(init + 1, R_OK) != 0) {
        snprintf(err, cap, "no %s beside calllog_sim.so (%s)", script, init + 1);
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
    if (store_open(p, CALLLOG_SIM_CHECK, err, cap) != 0)
        return -1;
    if (find_layout(dir, sizeof dir, &layout) != 0) {
        snprintf(err, cap,
                 "cannot find the simulated device's libraries (libcalllog.so.1, "
                 "libphonebook.so, calllog_sim.so) beside this program");
        return -1;
    }
    if (set_init(dir, layout, err, cap) != 0)
        return -1;
    if (setenv(CALLLOG_SIM_ENV, p->state, 1) != 0) {
        snprintf(err, cap, "cannot set the program's environment");
        return -1;
    }
    return set_paths(dir, layout, err, cap);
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
                 rc == WRDE_CMDSUB    ? "a command in it is not run"
                 : rc == WRDE_BADVAL  ? "it names a variable that is not set"
                 : rc == WRDE_BADCHAR ? "it holds one of | & ; < > ( ) { } or a newline outside "
                                        "quotes, which only a shell would take; quote it"
                 : rc != 0            ? "not a command line (a quote without its end?)"
                                      : "no program, or too many words");
        return -1;
    }
    for (size_t i = 0; i <= w.we_wordc; i++)
        words[i] = w.we_wordv[i];
    return (int)w.we_wordc;
}

/* The wait status of child (none: 0), through interruptions. */
static int wait_for(pid_t child) {
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

static volatile sig_atomic_t g_child;

/* Signals whose default ends a process and that another process sends:
 * passed on to the program, so that the tool ends as the program does,
 * as it would if it were the program. */
static const int passed_on[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                                SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

static void pass_on(int sig, siginfo_t *info, void *context) {
    (void)context;
    /* A terminal's signal reaches its whole foreground group, the program
     * too: it gets it once. */
    if (info->si_code == SI_KERNEL && (sig == SIGINT || sig == SIGQUIT || sig == SIGHUP))
        return;
    if (g_child > 0)
        kill(g_child, sig);
}

/* With a link to remove at the end, the program runs in a child and this
 * process waits for it, as a shell does. The signals above are passed on,
 * and the program has a parent-death signal: when this process goes, by
 * any signal, SIGKILL too, the program goes with it. Its exit status, or a
 * signal's end, is this process's. */
static int run_then_clean_up(char *const args[], char *err, size_t cap) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    struct sigaction forward = {.sa_sigaction = pass_on, .sa_flags = SA_SIGINFO | SA_RESTART};
    sigfillset(&forward.sa_mask);
    int caught[sizeof passed_on / sizeof passed_on[0]] = {0};
    for (size_t i = 0; i < sizeof passed_on / sizeof passed_on[0]; i++) {
        struct sigaction was;
        /* One that this process ignores (nohup, a background job) stays
         * ignored, for the program too. */
        if (sigaction(passed_on[i], NULL, &was) == 0 && was.sa_handler != SIG_IGN)
            caught[i] = sigaction(passed_on[i], &forward, NULL) == 0;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        for (size_t i = 0; i < sizeof passed_on / sizeof passed_on[0]; i++)
            if (caught[i])
                signal(passed_on[i], SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        sigprocmask(SIG_SETMASK, &old, NULL);
        execvp(args[0], args);
        fprintf(stderr, TOOL_NAME ": cannot run %s: %s\n", args[0], strerror(errno));
        _exit(126);
    }
    g_child = child;
    sigprocmask(SIG_SETMASK, &old, NULL);
    const int status = wait_for(child);
    launch_cleanup();
    if (child < 0) {
        snprintf(err, cap, "cannot start a process: %s", strerror(errno));
        tool_report(1, NULL, "%s", err);
        return 1;
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, WTERMSIG(status));
        sigprocmask(SIG_UNBLOCK, &one, NULL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int launch_exec(char *const args[], char *err, size_t cap) {
    fflush(NULL);
    if (g_link_dir[0] != '\0' && g_link_owner == getpid())
        exit(run_then_clean_up(args, err, cap));
    execvp(args[0], args);
    snprintf(err, cap, "cannot run %s: %s", args[0], strerror(errno));
    return -1;
}

/* unshare's options for how, into args; their count. */
static int unshare_options(int how, char **args) {
    int n = 0;
    args[n++] = "unshare";
    /* Without root, a user namespace of its own gives the right to unshare. */
    if (geteuid() != 0)
        args[n++] = "--map-root-user";
    if (how & LAUNCH_IPC)
        args[n++] = "--ipc";
    /* The end of the namespace's first process ends every process in it;
     * its /proc is its own, so that a process's own number names it there
     * (a sanitizer's leak check reads /proc/PID). */
    if (how & LAUNCH_PID) {
        args[n++] = "--pid";
        args[n++] = "--fork";
        args[n++] = "--kill-child";
        args[n++] = "--mount-proc";
    }
    args[n++] = "--";
    return n;
}

int launch_check(int how, char *err, size_t cap) {
    if (!runnable("unshare")) {
        snprintf(err, cap, "cannot run unshare: it is not on PATH; %s", how_to_get("unshare"));
        return -1;
    }
    char *args[12];
    int n = unshare_options(how, args);
    args[n++] = "true";
    args[n] = NULL;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return 0; /* the program's own start will tell */
    fflush(NULL);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDERR_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execvp(args[0], args);
        _exit(127);
    }
    close(out[1]);
    char said[512] = "";
    size_t len = 0;
    for (ssize_t got;
         len + 1 < sizeof said && (got = read(out[0], said + len, sizeof said - 1 - len)) != 0;)
        if (got > 0)
            len += (size_t)got;
        else if (errno != EINTR)
            break;
    said[len] = '\0';
    said[strcspn(said, "\n")] = '\0';
    close(out[0]);
    const int status = wait_for(child);
    if (child < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return 0;
    const char *what = said[0] != '\0' ? said : "unshare failed";
    if (geteuid() == 0)
        snprintf(err, cap,
                 "cannot make a namespace of the program's own (%s): this system refuses them "
                 "even to root, as a container may; allow the container namespaces of its own",
                 what);
    else
        snprintf(err, cap,
                 "cannot make a namespace of the program's own (%s): this system refuses user "
                 "namespaces to this user; allow them (on Debian: sysctl -w "
                 "kernel.unprivileged_userns_clone=1), or run the command as root",
                 what);
    return -1;
}

int launch_runnable(const char *name, char *err, size_t cap) {
    if (runnable(name))
        return 0;
    snprintf(err, cap, "cannot run %s: it %s; %s", name,
             strchr(name, '/') != NULL ? "is not an executable" : "is not on PATH",
             how_to_get(name));
    return -1;
}

int launch_isolated(char *const argv[], int how, char *err, size_t cap) {
    /* Said here, before the namespace: unshare would only say it failed. */
    if (launch_runnable(argv[0], err, cap) != 0)
        return -1;
    int argc = 0;
    while (argv[argc] != NULL)
        argc++;
    char **args = calloc((size_t)argc + 12, sizeof *args);
    if (args == NULL) {
        snprintf(err, cap, "out of memory");
        return -1;
    }
    int n = unshare_options(how, args);
    for (int i = 0; i < argc; i++)
        args[n++] = argv[i];
    args[n] = NULL;
    launch_exec(args, err, cap);
    free(args);
    return -1;
}
