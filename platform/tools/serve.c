/* serve: a directory over HTTP with BusyBox's httpd, its *.lua files run as
 * CGI pages against the simulated device. httpd runs in a private IPC
 * namespace, as run's scripts do, so all pages share one phonebook segment;
 * and in a process group of its own, stopped as a whole. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sim_tool.h"

/* Pages are for the author's own browser: nothing else may reach them. */
#define SERVE_ADDRESS "127.0.0.1"
#define SERVE_PAGE_SECONDS "60"

/* The interpreter httpd starts for a page, with the script's name in its
 * directory. httpd answers a script that dies before its headers with an
 * empty response, so a failure becomes a 500 here; the error itself goes to
 * httpd's stderr, which is ours. The page's output waits beside the wrapper,
 * where the server's clean-up finds what a stopped page left. */
static const char wrapper_text[] =
    "#!/bin/sh\n"
    "set -f\n"
    "out=$(mktemp \"${0%/*}/page.XXXXXX\") || exit 1\n"
    "trap 'rm -f \"$out\"' EXIT\n"
    "trap 'exit 1' INT TERM HUP\n"
    "timeout --foreground " SERVE_PAGE_SECONDS " ${" TOOL_LUA_ENV ":-lua5.1} \"$1\" >\"$out\"\n"
    "rc=$?\n"
    "if [ $rc = 0 ] && head -n 1 \"$out\" | grep -Eq '^(HTTP/|[A-Za-z0-9-]+:)'; then\n"
    "  exec cat \"$out\"\n"
    "fi\n"
    "if [ $rc = 124 ]; then why=\"ran longer than " SERVE_PAGE_SECONDS " s\"\n"
    "elif [ $rc != 0 ]; then why=\"failed (exit status $rc)\"\n"
    "else why=\"printed no header\"; fi\n"
    "echo \"" TOOL_NAME " serve: $SCRIPT_NAME $why\" >&2\n"
    "printf 'Status: 500 Internal Server Error\\r\\nContent-Type: text/plain\\r\\n\\r\\n"
    "%s %s; the error is in the output of " TOOL_NAME " serve.\\n' \"$SCRIPT_NAME\" \"$why\"\n";

static int serve_error(const char *what, const char *detail) {
    fprintf(stderr, TOOL_NAME " serve: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

static struct sockaddr_in loopback(int port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, SERVE_ADDRESS, &a.sin_addr);
    return a;
}

/* Binds the port for a moment, as httpd will: a port in use is reported here,
 * in our words, and port 0 becomes a free one. */
static int probe_port(int *port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int one = 1;
    struct sockaddr_in a = loopback(*port);
    socklen_t len = sizeof a;
    int rc = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                     bind(s, (struct sockaddr *)&a, sizeof a) == 0 &&
                     getsockname(s, (struct sockaddr *)&a, &len) == 0
                 ? 0
                 : -1;
    int saved = errno;
    close(s);
    errno = saved;
    if (rc == 0)
        *port = ntohs(a.sin_port);
    return rc;
}

static int accepting(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    struct sockaddr_in a = loopback(port);
    int ok = connect(s, (struct sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

static int write_file(const char *path, const char *text, mode_t mode) {
    FILE *f = fopen(path, "wx");
    if (f == NULL)
        return -1;
    int rc = fputs(text, f) >= 0 ? 0 : -1;
    if (fclose(f) != 0 || chmod(path, mode) != 0)
        rc = -1;
    return rc;
}

/* The files httpd reads: its configuration and the page wrapper. */
typedef struct Scratch {
    char dir[PATH_MAX];
    char conf[PATH_MAX + 16];
    char wrapper[PATH_MAX + 16];
} Scratch;

static void scratch_remove(const Scratch *s) {
    DIR *d = opendir(s->dir);
    if (d != NULL) {
        for (struct dirent *e; (e = readdir(d)) != NULL;)
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(s->dir);
}

static int scratch_make(Scratch *s) {
    const char *tmp = getenv("TMPDIR");
    snprintf(s->dir, sizeof s->dir, "%s/calllog-sim-serve.XXXXXX",
             tmp != NULL && tmp[0] == '/' ? tmp : "/tmp");
    if (mkdtemp(s->dir) == NULL)
        return -1;
    snprintf(s->conf, sizeof s->conf, "%s/httpd.conf", s->dir);
    snprintf(s->wrapper, sizeof s->wrapper, "%s/lua-cgi", s->dir);
    char line[PATH_MAX + 32];
    snprintf(line, sizeof line, "*.lua:%s\n", s->wrapper);
    if (write_file(s->wrapper, wrapper_text, 0700) != 0 || write_file(s->conf, line, 0600) != 0) {
        int saved = errno;
        scratch_remove(s);
        errno = saved;
        return -1;
    }
    return 0;
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Ends httpd's group and waits for every process of it; as a subreaper we
 * also inherit pages whose request was dropped midway. */
static void stop_group(pid_t group) {
    killpg(group, SIGTERM);
    for (int round = 0; round < 200; round++) {
        pid_t w;
        while ((w = waitpid(-1, NULL, WNOHANG)) > 0)
            ;
        if (w < 0 && errno == ECHILD)
            return;
        if (round == 150)
            killpg(group, SIGKILL);
        pause_ms(20);
    }
    fprintf(stderr, TOOL_NAME " serve: some pages did not stop\n");
}

static pid_t start_httpd(const char *dir, int port, const Scratch *s, const sigset_t *old) {
    char listen[32];
    snprintf(listen, sizeof listen, SERVE_ADDRESS ":%d", port);
    char *args[] = {"busybox", "httpd",         "-f", "-p", listen, "-h", (char *)dir,
                    "-c",      (char *)s->conf, NULL};
    pid_t parent = getpid();
    fflush(NULL);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    /* Should we be killed outright, httpd goes with us. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
    sigprocmask(SIG_SETMASK, old, NULL);
    char err[TOOL_ERR_MAX];
    launch_isolated(args, err, sizeof err);
    fprintf(stderr, TOOL_NAME " serve: %s\n", err);
    _exit(126);
}

/* Waits for a signal of set for up to ms milliseconds (forever when
 * negative); the signal, or 0. */
static int next_signal(const sigset_t *set, long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    int sig = ms < 0 ? sigwaitinfo(set, NULL) : sigtimedwait(set, NULL, &t);
    return sig > 0 ? sig : 0;
}

/* After SIGCHLD: 1 when httpd itself has ended, with its status. */
static int httpd_ended(pid_t httpd, int *status) {
    pid_t w;
    int ended = 0, st;
    while ((w = waitpid(-1, &st, WNOHANG)) > 0)
        if (w == httpd) {
            ended = 1;
            *status = st;
        }
    return ended;
}

/* Runs httpd until a stop signal or its own end; the tool's exit status. */
static int supervise(pid_t httpd, int port, const char *dir, const sigset_t *set) {
    int status = 0, ready = 0;
    for (int tries = 0;; tries++) {
        if (!ready && accepting(port)) {
            ready = 1;
            printf("serving %s at http://" SERVE_ADDRESS ":%d/ (Ctrl-C stops)\n", dir, port);
            fflush(stdout);
        }
        if (!ready && tries == 250) {
            stop_group(httpd);
            return serve_error("httpd does not answer", NULL);
        }
        int sig = next_signal(set, ready ? -1 : 20);
        if (sig == SIGCHLD && httpd_ended(httpd, &status)) {
            stop_group(httpd);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                return serve_error("cannot run busybox httpd (Debian's busybox)", NULL);
            fprintf(stderr, TOOL_NAME " serve: httpd ended (%s %d)\n",
                    WIFEXITED(status) ? "exit status" : "signal",
                    WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            return 1;
        }
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            stop_group(httpd);
            printf("stopped\n");
            return 0;
        }
    }
}

int cmd_serve(const Paths *p, const char *arg_dir, int port) {
    char dir[PATH_MAX];
    struct stat st;
    if (realpath(arg_dir, dir) == NULL || stat(dir, &st) != 0)
        return serve_error(arg_dir, strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return serve_error(arg_dir, "not a directory");
    int asked = port;
    if (probe_port(&port) != 0) {
        char what[64];
        snprintf(what, sizeof what, "port %d", asked);
        return serve_error(what, errno == EADDRINUSE ? "in use" : strerror(errno));
    }
    char err[TOOL_ERR_MAX];
    if (launch_prepare(p, err, sizeof err) != 0)
        return serve_error(err, NULL);
    Scratch scratch;
    if (scratch_make(&scratch) != 0)
        return serve_error("cannot write httpd's files", strerror(errno));

    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, &old);
    /* Taken back from a shell that ignores them in background jobs: blocked
     * and waited for, they stop the server. SIGHUP stays ignored under nohup. */
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t httpd = start_httpd(dir, port, &scratch, &old);
    if (httpd < 0) {
        scratch_remove(&scratch);
        return serve_error("cannot start httpd", strerror(errno));
    }
    setpgid(httpd, httpd);
    int rc = supervise(httpd, port, dir, &set);
    scratch_remove(&scratch);
    return rc;
}
