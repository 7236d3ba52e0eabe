/* serve: a directory over HTTP with BusyBox's httpd, its *.lua files run as
 * CGI pages against the simulated device. This process listens; a server
 * process of its own, in a private IPC namespace (as run's scripts are, so
 * that all pages share one phonebook segment), takes each connection, checks
 * the Host it names, and hands it to an httpd in inetd mode. On a stop,
 * every process started below is ended, also one that left its group. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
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
#define SERVE_PAGE_ENV "CALLLOG_SIM_PAGE_SECONDS"
#define SERVE_SCRATCH_ENV "CALLLOG_SIM_SERVE_DIR"
#define SERVE_NS_ENV "CALLLOG_SIM_SERVE_NS"
#define SERVE_HEADER_MAX 16384

/* The interpreter httpd starts for a page, with the script's name. httpd
 * answers a script that dies before its headers with an empty response, so a
 * failure becomes a 500 here; the error itself goes to httpd's stderr, which
 * is ours. The page's output waits in the server's folder and is removed
 * once sent. timeout runs the page in a process group of its own and ends
 * the whole group when the time is up. */
static const char wrapper_text[] =
    "#!/bin/sh\n"
    "set -f\n"
    "out=$(mktemp \"$" SERVE_SCRATCH_ENV "/page.XXXXXX\") || exit 1\n"
    "trap 'rm -f \"$out\"' EXIT\n"
    "trap 'exit 1' INT TERM HUP\n"
    "limit=${" SERVE_PAGE_ENV ":-" SERVE_PAGE_SECONDS "}\n"
    "enter=\n"
    "[ -n \"$" SERVE_NS_ENV "\" ] && enter=\"nsenter -t $" SERVE_NS_ENV
    " -U -i --preserve-credentials --\"\n"
    "timeout \"$limit\" $enter ${" TOOL_LUA_ENV ":-lua5.1} \"$1\" >\"$out\"\n"
    "rc=$?\n"
    "if [ $rc = 0 ] && head -n 1 \"$out\" | grep -Eq '^(HTTP/|[A-Za-z0-9-]+:)'; then\n"
    "  if [ -n \"$" WARN_ENV "\" ] && ! iconv -f UTF-8 -t UTF-8 \"$out\" >/dev/null 2>&1; then\n"
    "    echo \"$SCRIPT_NAME: warning: the page's text is not UTF-8 (names are stored in "
    "Latin-1: convert them)\" >&2\n"
    "  fi\n"
    "  cat \"$out\"\n"
    "  exit\n"
    "fi\n"
    "if [ $rc = 124 ]; then why=\"ran longer than $limit s\"\n"
    "elif [ $rc != 0 ]; then why=\"failed (exit status $rc)\"\n"
    "else why=\"printed no header\"; fi\n"
    "[ -n \"$" WARN_ENV "\" ] && [ \"$why\" = \"printed no header\" ] &&\n"
    "  echo \"$SCRIPT_NAME: warning: the page printed no header (Content-Type: or Status:)\" >&2\n"
    "echo \"" TOOL_NAME " serve: $SCRIPT_NAME $why\" >&2\n"
    "printf 'Status: 500 Internal Server Error\\r\\nContent-Type: text/plain\\r\\n\\r\\n"
    "%s %s; the error is in the output of " TOOL_NAME " serve.\\n' \"$SCRIPT_NAME\" \"$why\"\n";

static int serve_error(const char *what, const char *detail) {
    return tool_report(1, "serve", "%s%s%s", what, detail ? ": " : "", detail ? detail : "");
}

static struct sockaddr_in loopback(int port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, SERVE_ADDRESS, &a.sin_addr);
    return a;
}

/* The listening socket on the loopback address; port 0 becomes a free one. */
static int listen_on(int *port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int one = 1;
    struct sockaddr_in a = loopback(*port);
    socklen_t len = sizeof a;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 64) != 0 ||
        getsockname(s, (struct sockaddr *)&a, &len) != 0) {
        int saved = errno;
        close(s);
        errno = saved;
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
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

/* The files httpd reads: its configuration and the page wrapper. httpd's
 * configuration cannot hold a blank in the interpreter's name, so it names
 * the wrapper by a descriptor that every httpd inherits: any TMPDIR works. */
typedef struct Scratch {
    char dir[PATH_MAX];
    char conf[PATH_MAX + 16];
    char wrapper[PATH_MAX + 16];
    int wrapper_fd;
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
    s->wrapper_fd = -1;
    char line[64];
    int rc = write_file(s->wrapper, wrapper_text, 0700);
    if (rc == 0)
        s->wrapper_fd = open(s->wrapper, O_RDONLY); /* inherited: no O_CLOEXEC */
    snprintf(line, sizeof line, "*.lua:/dev/fd/%d\n", s->wrapper_fd);
    if (rc != 0 || s->wrapper_fd < 0 || write_file(s->conf, line, 0600) != 0 ||
        setenv(SERVE_SCRATCH_ENV, s->dir, 1) != 0) {
        int saved = errno;
        if (s->wrapper_fd >= 0)
            close(s->wrapper_fd);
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

/* --- the server process: a private IPC namespace, one httpd a connection ---- */

static int write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* As unshare --ipc does, and without root as unshare --map-root-user --ipc. */
static int enter_private_ipc(void) {
    if (geteuid() == 0)
        return unshare(CLONE_NEWIPC);
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0)
        return -1;
    char map[64];
    write_text("/proc/self/setgroups", "deny");
    snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
    if (write_text("/proc/self/uid_map", map) != 0)
        return -1;
    snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
    return write_text("/proc/self/gid_map", map);
}

/* Whether the request's Host names this server: 127.0.0.1:PORT or
 * localhost:PORT. A page of another site that a browser on this machine is
 * made to send here (DNS rebinding) names that site. The request is only
 * peeked at, for httpd to read; host gets what it named. */
static int host_allowed(int fd, int port, char *host, size_t cap, size_t *seen) {
    char buf[SERVE_HEADER_MAX + 1];
    ssize_t n = 0, last = -1;
    snprintf(host, cap, "(none)");
    *seen = 0;
    for (int waited = 0; waited < 10000;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000 - waited) <= 0)
            return 0;
        n = recv(fd, buf, SERVE_HEADER_MAX, MSG_PEEK);
        if (n <= 0)
            return 0;
        buf[n] = '\0';
        if (strstr(buf, "\r\n\r\n") != NULL || strstr(buf, "\n\n") != NULL || n == SERVE_HEADER_MAX)
            break;
        if (n == last) { /* nothing new yet: the peeked bytes keep poll ready */
            pause_ms(10);
            waited += 10;
        }
        last = n;
    }
    *seen = (size_t)n;
    for (char *line = strchr(buf, '\n'); line != NULL; line = strchr(line, '\n')) {
        line++;
        if (strncasecmp(line, "host:", 5) != 0)
            continue;
        char *v = line + 5;
        while (*v == ' ' || *v == '\t')
            v++;
        size_t len = strcspn(v, "\r\n");
        while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == '\t'))
            len--;
        snprintf(host, cap, "%.*s", (int)len, v);
        char a[32], b[32];
        snprintf(a, sizeof a, SERVE_ADDRESS ":%d", port);
        snprintf(b, sizeof b, "localhost:%d", port);
        return strcmp(host, a) == 0 || strcasecmp(host, b) == 0;
    }
    return 0;
}

static void refuse_request(int fd, int port, const char *host, size_t seen) {
    char body[256], reply[512], drain[SERVE_HEADER_MAX];
    snprintf(body, sizeof body,
             "This server answers requests for " SERVE_ADDRESS ":%d and localhost:%d only.\n", port,
             port);
    int len = snprintf(reply, sizeof reply,
                       "HTTP/1.0 421 Misdirected Request\r\nContent-Type: text/plain\r\n"
                       "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                       strlen(body), body);
    tool_report(1, "serve",
                "refused a request for Host %s: only " SERVE_ADDRESS
                ":%d and localhost:%d are served",
                host, port, port);
    if (recv(fd, drain, seen, 0) < 0) {
        /* the answer goes out all the same */
    }
    if (write(fd, reply, (size_t)len) != len) {
        /* the client is gone */
    }
    shutdown(fd, SHUT_WR);
}

static void handle_connection(int fd, int port, const char *dir, const Scratch *s) {
    char host[256];
    size_t seen;
    if (!host_allowed(fd, port, host, sizeof host, &seen)) {
        refuse_request(fd, port, host, seen);
        _exit(0);
    }
    if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0)
        _exit(1);
    close(fd);
    signal(SIGCHLD, SIG_DFL);
    char *args[] = {"busybox", "httpd", "-i", "-h", (char *)dir, "-c", (char *)s->conf, NULL};
    execvp(args[0], args);
    _exit(127);
}

static int same_ipc_namespace(pid_t pid) {
    char path[64], a[64] = "", b[64] = "";
    snprintf(path, sizeof path, "/proc/%d/ns/ipc", (int)pid);
    return readlink(path, a, sizeof a - 1) > 0 &&
           readlink("/proc/self/ns/ipc", b, sizeof b - 1) > 0 && strcmp(a, b) == 0;
}

/* Where this process cannot make a user namespace of its own (one of
 * several threads, as under qemu-user, which the kernel refuses), a process
 * that only holds one, made by unshare; every page enters it (nsenter in
 * the wrapper), so they still share one phonebook segment. */
static int start_ipc_holder(void) {
    pid_t server = getpid();
    pid_t holder = fork();
    if (holder == 0) {
        /* Ends with the server, also when the server is killed outright. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != server)
            _exit(1);
        char *args[] = {"unshare", "--map-root-user", "--ipc", "--", "sleep", "2147483647", NULL};
        execvp(args[0], args);
        _exit(127);
    }
    if (holder < 0)
        return -1;
    for (int i = 0; i < 500 && same_ipc_namespace(holder); i++)
        pause_ms(10);
    char pid[16];
    snprintf(pid, sizeof pid, "%d", (int)holder);
    return same_ipc_namespace(holder) ? -1 : setenv(SERVE_NS_ENV, pid, 1);
}

static void run_server(int listener, int port, const char *dir, const Scratch *s) {
    setpgid(0, 0);
    /* Should the tool be killed outright, the server goes with it. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (enter_private_ipc() != 0 && (errno != EINVAL || start_ipc_holder() != 0)) {
        tool_report(1, "serve", "cannot make a private IPC namespace: %s", strerror(errno));
        _exit(126);
    }
    signal(SIGCHLD, SIG_IGN); /* connections are not waited for */
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            _exit(1);
        }
        if (fork() == 0) {
            close(listener);
            handle_connection(fd, port, dir, s);
        }
        close(fd);
    }
}

/* --- the tool's side: start, supervise, stop ---------------------------------- */

typedef struct Proc {
    pid_t pid, ppid, pgid;
} Proc;

/* Every process of the system with its parent and group; the count, or -1. */
static int list_processes(Proc **out) {
    DIR *d = opendir("/proc");
    if (d == NULL)
        return -1;
    int n = 0, cap = 0;
    Proc *all = NULL;
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        if (!isdigit((unsigned char)e->d_name[0]))
            continue;
        char path[300], line[512];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE *f = fopen(path, "re");
        if (f == NULL)
            continue;
        size_t len = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        line[len] = '\0';
        char *rest = strrchr(line, ')');
        int ppid = 0, pgid = 0;
        char state;
        if (rest == NULL || sscanf(rest + 1, " %c %d %d", &state, &ppid, &pgid) != 3)
            continue;
        if (n == cap) {
            cap = cap ? cap * 2 : 256;
            Proc *grown = realloc(all, (size_t)cap * sizeof *grown);
            if (grown == NULL)
                break;
            all = grown;
        }
        all[n].pid = (pid_t)atoi(e->d_name);
        all[n].ppid = ppid;
        all[n].pgid = pgid;
        n++;
    }
    closedir(d);
    *out = all;
    return n;
}

static int descends_from(const Proc *all, int n, pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < 64 && pid > 1; depth++) {
        int i = 0;
        while (i < n && all[i].pid != pid)
            i++;
        if (i == n)
            return 0;
        if (all[i].ppid == ancestor)
            return 1;
        pid = all[i].ppid;
    }
    return 0;
}

/* Sends sig to every process below this one and to its process group: a
 * parent that waits before it ends (a shell with a trap) must not shield its
 * children. We are a subreaper, so a page's child that left its group and
 * lost its parent ends up here. The number of processes found. */
static int signal_descendants(int sig) {
    Proc *all = NULL;
    int n = list_processes(&all);
    int found = 0;
    pid_t self = getpid(), own_group = getpgrp();
    for (int i = 0; i < n; i++) {
        if (!descends_from(all, n, all[i].pid, self))
            continue;
        found++;
        if (all[i].pgid > 1 && all[i].pgid != own_group)
            kill(-all[i].pgid, sig);
        kill(all[i].pid, sig);
    }
    free(all);
    return found;
}

/* Ends everything below this process and waits for it. */
static void stop_all(void) {
    for (int round = 0; round < 250; round++) {
        while (waitpid(-1, NULL, WNOHANG) > 0)
            ;
        if (signal_descendants(round < 150 ? SIGTERM : SIGKILL) == 0)
            return;
        pause_ms(20);
    }
    tool_report(1, "serve", "some pages did not stop");
}

/* Waits for a signal of set; the signal. */
static int next_signal(const sigset_t *set) {
    int sig;
    while ((sig = sigwaitinfo(set, NULL)) < 0 && errno == EINTR)
        ;
    return sig;
}

/* Runs the server until a stop signal or its own end; the tool's exit status. */
static int supervise(pid_t server, const sigset_t *set) {
    for (;;) {
        int sig = next_signal(set);
        if (sig == SIGCHLD) {
            int status = 0, ended = 0;
            pid_t w;
            while ((w = waitpid(-1, &status, WNOHANG)) > 0)
                if (w == server)
                    ended = 1;
            if (!ended)
                continue;
            stop_all();
            return tool_report(1, "serve", "the server ended (%s %d)",
                               WIFEXITED(status) ? "exit status" : "signal",
                               WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        }
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            stop_all();
            printf("stopped\n");
            return 0;
        }
    }
}

/* Whether busybox is on PATH; httpd is one of its applets. */
static int have_busybox(void) {
    const char *path = getenv("PATH");
    char dirs[8192], file[PATH_MAX];
    snprintf(dirs, sizeof dirs, "%s", path != NULL ? path : "/usr/bin:/bin");
    char *save = NULL;
    for (char *d = strtok_r(dirs, ":", &save); d != NULL; d = strtok_r(NULL, ":", &save)) {
        snprintf(file, sizeof file, "%s/busybox", d[0] != '\0' ? d : ".");
        if (access(file, X_OK) == 0)
            return 1;
    }
    return 0;
}

int cmd_serve(const Paths *p, const char *arg_dir, int port) {
    char dir[PATH_MAX];
    struct stat st;
    if (realpath(arg_dir, dir) == NULL || stat(dir, &st) != 0)
        return serve_error(arg_dir, strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return serve_error(arg_dir, "not a directory");
    if (!have_busybox())
        return serve_error("cannot run busybox httpd (Debian's busybox)", NULL);
    int asked = port;
    int listener = listen_on(&port);
    if (listener < 0) {
        char what[64];
        snprintf(what, sizeof what, "port %d", asked);
        return serve_error(what, errno == EADDRINUSE ? "in use" : strerror(errno));
    }
    char err[TOOL_ERR_MAX];
    if (launch_prepare(p, err, sizeof err) != 0) {
        close(listener);
        return serve_error(err, NULL);
    }
    Scratch scratch;
    if (scratch_make(&scratch) != 0) {
        close(listener);
        return serve_error("cannot write httpd's files", strerror(errno));
    }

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
    fflush(NULL);
    pid_t parent = getpid();
    pid_t server = fork();
    if (server == 0) {
        if (getppid() != parent)
            _exit(1);
        sigprocmask(SIG_SETMASK, &old, NULL);
        run_server(listener, port, dir, &scratch);
    }
    close(listener);
    int rc;
    if (server < 0) {
        rc = serve_error("cannot start the server", strerror(errno));
    } else {
        setpgid(server, server);
        printf("serving %s at http://" SERVE_ADDRESS ":%d/ (Ctrl-C stops)\n", dir, port);
        fflush(stdout);
        rc = supervise(server, &set);
    }
    close(scratch.wrapper_fd);
    scratch_remove(&scratch);
    return rc;
}
