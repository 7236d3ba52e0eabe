/* serve: a directory over HTTP with BusyBox's httpd, its *.lua files run as
 * CGI pages against the simulated device. This process listens and waits
 * for a stop; the server runs under unshare, as the first process of
 * namespaces of its own (IPC, so that all pages share one phonebook segment,
 * as run's scripts do; processes, so that its end, however it comes, ends
 * every process below it). It takes each connection, checks the Host it
 * names, and hands it to an httpd in inetd mode, which starts each page
 * through serve-page. Nothing is written to disk. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "http_head.h"
#include "sim_tool.h"

#define SERVE_ADDRESS HTTP_SERVE_ADDRESS
/* The largest request head taken, request line, headers and blank line:
 * httpd refuses a head of a little more with 413 (what a browser sends is
 * far smaller). */
#define SERVE_HEAD_MAX 32768
/* The time a request's head may take from its connect on, and how many
 * connections may wait for theirs at once: silent clients cannot hold the
 * server's processes. */
#define SERVE_HEAD_MS 10000
#define SERVE_HEAD_WAITING 64

static int serve_error(const char *what, const char *detail) {
    return tool_report(1, "serve", "%s%s%s", what, detail ? ": " : "", detail ? detail : "");
}

/* The listening socket on the loopback address; port 0 becomes a free one. */
static int listen_on(int *port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int one = 1;
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)*port)};
    inet_pton(AF_INET, SERVE_ADDRESS, &a.sin_addr);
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

/* --- the server: one httpd a connection ------------------------------------- */

/* The request's head, checked before httpd reads it: it must end within
 * SERVE_HEAD_MAX bytes (else 431) and SERVE_HEAD_MS of its connect (else
 * 408), and follow http_judge_head's rules. The status to answer, or 0 to
 * pass it on, or -1 when the client went; r gets what the head says, head
 * the head itself and seen how much of the request was peeked at. */
static int check_head(int fd, long long deadline, int port, HttpRequest *r, const char **head,
                      size_t *seen) {
    static char buf[SERVE_HEAD_MAX];
    snprintf(r->host, sizeof r->host, "(none)");
    r->why = NULL;
    *head = buf;
    const int len = http_read_head(fd, deadline, buf, sizeof buf, seen);
    if (len < 0)
        return -1;
    if (len == 0 && *seen == sizeof buf) {
        r->why = "its head is larger than 32 KiB";
        return 431;
    }
    if (len == 0) {
        r->why = "its head did not come whole within 10 s";
        return 408;
    }
    *seen = (size_t)len;
    return http_judge_head(buf, (size_t)len, port, r);
}

static void refuse_request(int fd, int port, int status, const HttpRequest *r, size_t seen) {
    char body[256], reply[512];
    static char drain[SERVE_HEAD_MAX];
    const char *reason = status == 421   ? "Misdirected Request"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 408 ? "Request Timeout"
                         : status == 411 ? "Length Required"
                         : status == 503 ? "Service Unavailable"
                                         : "Bad Request";
    if (status == 421)
        snprintf(body, sizeof body,
                 "This server answers requests for " SERVE_ADDRESS ":%d and localhost:%d only.\n",
                 port, port);
    else
        snprintf(body, sizeof body, "This request was refused: %s.\n", r->why);
    int len = snprintf(reply, sizeof reply,
                       "HTTP/1.0 %d %s\r\nContent-Type: text/plain\r\n"
                       "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                       status, reason, strlen(body), body);
    if (status == 421)
        tool_report(1, "serve",
                    "refused a request for Host %s: only " SERVE_ADDRESS
                    ":%d and localhost:%d are served",
                    r->host, port, port);
    else
        tool_report(1, "serve", "refused a request (%d): %s", status, r->why);
    if (seen > 0 && recv(fd, drain, seen, 0) < 0) {
        /* the answer goes out all the same */
    }
    if (write(fd, reply, (size_t)len) != len) {
        /* the client is gone */
    }
    shutdown(fd, SHUT_WR);
    /* What the client still sends is read and dropped, for a second at
     * most: closed with bytes unread, the connection would be reset, and
     * the answer with it. */
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 1000) > 0 && recv(fd, drain, sizeof drain, 0) > 0) {
    }
}

/* What CGI/1.1 gives a page and httpd does not: the server's name (as the
 * request's Host names it), port and folder; and, for serve-page, the
 * request's own protocol and length (httpd gives 1.1, and a length only to
 * a POST). */
static void page_environment(const HttpRequest *r, int port, const char *dir) {
    char name[256], number[16];
    snprintf(name, sizeof name, "%.*s", (int)strcspn(r->host, ":"), r->host);
    snprintf(number, sizeof number, "%d", port);
    setenv("SERVER_NAME", name, 1);
    setenv("SERVER_PORT", number, 1);
    setenv("DOCUMENT_ROOT", dir, 1);
    setenv(PAGE_PROTOCOL_ENV, r->version, 1);
    if (r->length[0] != '\0')
        setenv(PAGE_LENGTH_ENV, r->length, 1);
}

static int hex_digit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

/* %XX decoded, as httpd decodes a path. */
static void url_decoded(const char *in, size_t n, char *out, size_t cap) {
    size_t k = 0;
    for (size_t i = 0; i < n && k + 1 < cap; i++) {
        int hi, lo;
        if (in[i] == '%' && i + 2 < n && (hi = hex_digit(in[i + 1])) >= 0 &&
            (lo = hex_digit(in[i + 2])) >= 0) {
            out[k++] = (char)(hi * 16 + lo);
            i += 2;
        } else {
            out[k++] = in[i];
        }
    }
    out[k] = '\0';
}

/* The length of the page's own path in a target such as /page.lua/more
 * (RFC 3875 4.1.5: what follows is PATH_INFO), or 0 when the target names
 * no page with a path after it. httpd answers such a target 404. */
static size_t page_prefix(const char *target, const char *dir) {
    const size_t path = strcspn(target, "?");
    for (const char *at = target; (at = strstr(at, ".lua/")) != NULL && at < target + path; at++) {
        const size_t n = (size_t)(at - target) + 4;
        char decoded[PATH_MAX], file[PATH_MAX * 2];
        struct stat st;
        url_decoded(target, n, decoded, sizeof decoded);
        snprintf(file, sizeof file, "%s%s", dir, decoded);
        if (target[0] == '/' && strstr(decoded, "/../") == NULL && stat(file, &st) == 0 &&
            S_ISREG(st.st_mode))
            return n;
    }
    return 0;
}

/* Hands the request to httpd with the target cut to the page's own path,
 * and the rest as PATH_INFO for serve-page: httpd reads the new head from
 * a pipe, then the body (Content-Length bytes) as it comes; it answers on
 * the connection itself. Returns only on failure. */
static void pass_with_path_info(int fd, const HttpRequest *r, const char *head, size_t len,
                                size_t prefix, char *const httpd[]) {
    char info[PATH_MAX], uri[HTTP_LINE_MAX + 1];
    const size_t path = strcspn(r->target, "?");
    url_decoded(r->target + prefix, path - prefix, info, sizeof info);
    snprintf(uri, sizeof uri, "%s", r->target);
    setenv(PAGE_PATH_INFO_ENV, info, 1);
    setenv(PAGE_REQUEST_URI_ENV, uri, 1);
    int in[2];
    if (pipe(in) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(in[0], 0) < 0 || dup2(fd, 1) < 0)
            _exit(1);
        close(in[0]);
        close(in[1]);
        close(fd);
        signal(SIGCHLD, SIG_DFL);
        execvp(httpd[0], httpd);
        _exit(127);
    }
    close(in[0]);
    if (pid < 0)
        return;
    /* The request line again, the target without the path after the page. */
    const char *line_end = memchr(head, '\n', len);
    char line[HTTP_LINE_MAX + 64];
    const int n = snprintf(line, sizeof line, "%s %.*s%s %s\r\n", r->method, (int)prefix, r->target,
                           r->target + path, r->version);
    static char buf[65536];
    long long body = r->length[0] != '\0' ? atoll(r->length) : 0;
    if (recv(fd, buf, len, MSG_WAITALL) == (ssize_t)len && write(in[1], line, (size_t)n) == n &&
        write(in[1], line_end + 1, len - (size_t)(line_end + 1 - head)) >= 0)
        for (ssize_t got;
             body > 0 &&
             (got = recv(fd, buf, body < (long long)sizeof buf ? (size_t)body : sizeof buf, 0)) > 0;
             body -= got)
            if (write(in[1], buf, (size_t)got) != got)
                break;
    close(in[1]);
    close(fd);
    _exit(0);
}

/* Too many connections wait for their head: this one is answered at once,
 * by the server itself, which must not block on it. */
static void refuse_busy(int fd) {
    char body[128], reply[256];
    snprintf(body, sizeof body, "%d connections wait for their request already; try again.\n",
             SERVE_HEAD_WAITING);
    const int len = snprintf(reply, sizeof reply,
                             "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                             "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                             strlen(body), body);
    tool_report(1, "serve", "refused a request (503): %d connections wait for their head",
                SERVE_HEAD_WAITING);
    if (send(fd, reply, (size_t)len, MSG_DONTWAIT | MSG_NOSIGNAL) != len) {
        /* the client is gone */
    }
    shutdown(fd, SHUT_WR);
    char drain[4096]; /* unread bytes would reset the connection, and the answer with it */
    while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    close(fd);
}

/* A file in memory that every httpd inherits, named /dev/fd/N: httpd's
 * configuration cannot hold a blank in the interpreter's name. */
static int memory_file(const char *text) {
    int fd = memfd_create("calllog-sim-serve", 0);
    if (fd >= 0 && write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* What every connection's process needs of the server. */
typedef struct Server {
    int port;
    const char *dir;
    char conf[64]; /* httpd's configuration, /dev/fd/N */
    int *waiting;  /* connections waiting for their head, shared */
} Server;

/* httpd's configuration in memory, the page script it names, and the
 * shared count of waiting connections. 0, or the exit status after saying
 * why not. */
static int set_up(Server *sv) {
    char self[PATH_MAX], conf[64];
    const int found_self = tool_path(self, sizeof self);
    int page = memory_file("#!/bin/sh\nexec \"$" HELPER_ENV "\" serve-page \"$1\"\n");
    snprintf(conf, sizeof conf, "*.lua:/dev/fd/%d\n", page);
    int conf_fd = page >= 0 ? memory_file(conf) : -1;
    if (found_self != 0 || conf_fd < 0)
        return tool_report(1, "serve", "cannot set up httpd: %s", strerror(errno));
    snprintf(sv->conf, sizeof sv->conf, "/dev/fd/%d", conf_fd);
    if (setenv(HELPER_ENV, self, 1) != 0)
        return tool_report(1, "serve", "cannot set up httpd's environment");
    sv->waiting =
        mmap(NULL, sizeof *sv->waiting, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (sv->waiting == MAP_FAILED)
        return tool_report(1, "serve", "cannot set up the server: %s", strerror(errno));
    return 0;
}

/* One connection, in a process of its own: its head judged within its
 * time, then refused, or handed to an httpd of its own. Does not return. */
static void connection(const Server *sv, int fd, long long deadline) {
    HttpRequest r;
    const char *head;
    size_t seen;
    const int status = check_head(fd, deadline, sv->port, &r, &head, &seen);
    __atomic_sub_fetch(sv->waiting, 1, __ATOMIC_SEQ_CST);
    if (status < 0)
        _exit(0);
    if (status > 0) {
        refuse_request(fd, sv->port, status, &r, seen);
        _exit(0);
    }
    page_environment(&r, sv->port, sv->dir);
    char *args[] = {"busybox", "httpd", "-i", "-h", (char *)sv->dir, "-c", (char *)sv->conf, NULL};
    const size_t prefix = page_prefix(r.target, sv->dir);
    if (prefix > 0) {
        pass_with_path_info(fd, &r, head, seen, prefix, args);
        _exit(1);
    }
    if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0)
        _exit(1);
    close(fd);
    signal(SIGCHLD, SIG_DFL);
    execvp(args[0], args);
    _exit(127);
}

/* serve-server PORT DIR FD: the first process of the server's namespaces,
 * with the listening socket at FD. Returns only on failure. */
int cmd_serve_server(int argc, char **argv) {
    if (argc != 3)
        return tool_report(2, "serve-server", "is started by serve only");
    Server sv = {.port = atoi(argv[0]), .dir = argv[1]};
    const int listener = atoi(argv[2]);
    const int rc = set_up(&sv);
    if (rc != 0)
        return rc;
    signal(SIGCHLD, SIG_IGN); /* connections are not waited for */
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return tool_report(1, "serve", "cannot take connections: %s", strerror(errno));
        }
        const long long deadline = http_now_ms() + SERVE_HEAD_MS;
        if (__atomic_load_n(sv.waiting, __ATOMIC_SEQ_CST) >= SERVE_HEAD_WAITING) {
            refuse_busy(fd);
            continue;
        }
        __atomic_add_fetch(sv.waiting, 1, __ATOMIC_SEQ_CST);
        const pid_t child = fork();
        if (child == 0) {
            close(listener);
            connection(&sv, fd, deadline);
        }
        if (child < 0)
            __atomic_sub_fetch(sv.waiting, 1, __ATOMIC_SEQ_CST);
        close(fd);
    }
}

/* --- the tool's side: start, wait for a stop, stop ---------------------------- */

/* Waits for a signal of set; the signal. */
static int next_signal(const sigset_t *set) {
    int sig;
    while ((sig = sigwaitinfo(set, NULL)) < 0 && errno == EINTR)
        ;
    return sig;
}

/* Ends the server (unless it ended: 0) and waits until every process of it
 * has ended: each holds the write end of alive, whose read end then sees
 * its end. */
static void stop_server(pid_t server, int alive) {
    if (server > 0) {
        kill(server, SIGKILL);
        waitpid(server, NULL, 0);
    }
    struct pollfd p = {alive, POLLIN, 0};
    char c;
    for (int waited = 0; waited < 10000; waited += 100)
        if (poll(&p, 1, 100) > 0 && read(alive, &c, 1) <= 0)
            break;
}

/* Starts serve-server under unshare in a child that ends with this process,
 * however this one ends; its pid, or -1. */
static pid_t start_server(int listener, int port, const char *dir, int alive, const sigset_t *old) {
    char self[PATH_MAX];
    const char *helper = sim_env(HELPER_ENV);
    if (helper == NULL) {
        if (tool_path(self, sizeof self) != 0)
            return -1;
        helper = self;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    sigprocmask(SIG_SETMASK, old, NULL);
    /* A Ctrl-C or Ctrl-\ reaches this process's group: we stop it. */
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    char port_text[16], fd_text[16];
    snprintf(port_text, sizeof port_text, "%d", port);
    snprintf(fd_text, sizeof fd_text, "%d", listener);
    fcntl(listener, F_SETFD, 0);
    fcntl(alive, F_SETFD, 0);
    char *args[] = {(char *)helper, "serve-server", port_text, (char *)dir, fd_text, NULL};
    char err[TOOL_ERR_MAX];
    launch_isolated(args, LAUNCH_IPC | LAUNCH_PID, err, sizeof err);
    tool_report(1, "serve", "%s", err);
    _exit(126);
}

/* The folder as a full name, and the listening socket on port (0 gets a
 * free one, into *port): the socket, or -1 after saying why not. */
static int open_folder(const char *arg_dir, char *dir, int *port) {
    char busybox[PATH_MAX];
    struct stat st;
    if (realpath(arg_dir, dir) == NULL || stat(dir, &st) != 0)
        return serve_error(arg_dir, strerror(errno)), -1;
    if (!S_ISDIR(st.st_mode))
        return serve_error(arg_dir, "not a directory"), -1;
    if (tool_find_program("busybox", busybox, sizeof busybox) != 0)
        return serve_error("cannot run busybox httpd (Debian's busybox)", NULL), -1;
    const int asked = *port;
    const int listener = listen_on(port);
    if (listener < 0) {
        char what[64];
        snprintf(what, sizeof what, "port %d", asked);
        serve_error(what, errno == EADDRINUSE ? "in use" : strerror(errno));
    }
    return listener;
}

/* Waits for a stop (INT, QUIT, TERM or HUP) or the server's end, and ends
 * it; the exit status. */
static int wait_for_stop(const sigset_t *set, pid_t server, int alive) {
    for (;;) {
        int sig = next_signal(set);
        int status = 0;
        if (sig == SIGCHLD && waitpid(server, &status, WNOHANG) == server) {
            stop_server(0, alive);
            return tool_report(1, "serve", "the server ended (%s %d)",
                               WIFEXITED(status) ? "exit status" : "signal",
                               WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        }
        if (sig == SIGINT || sig == SIGQUIT || sig == SIGTERM || sig == SIGHUP) {
            stop_server(server, alive);
            printf("stopped\n");
            return 0;
        }
    }
}

int serve_folder(const Paths *p, const char *arg_dir, const ServeOptions *o) {
    int port = o->port;
    char dir[PATH_MAX], err[TOOL_ERR_MAX], seconds[16];
    const int listener = open_folder(arg_dir, dir, &port);
    if (listener < 0)
        return 1;
    int alive[2];
    /* The pages read their limit from the environment that reaches them. */
    snprintf(seconds, sizeof seconds, "%d", o->page_seconds);
    if ((o->page_seconds > 0 && setenv(PAGE_SECONDS_ENV, seconds, 1) != 0 &&
         snprintf(err, sizeof err, "cannot set the pages' time limit") > 0) ||
        launch_prepare(p, err, sizeof err) != 0 ||
        launch_check(LAUNCH_IPC | LAUNCH_PID, err, sizeof err) != 0 ||
        (pipe2(alive, O_CLOEXEC) != 0 &&
         snprintf(err, sizeof err, "cannot make a pipe: %s", strerror(errno)) > 0)) {
        close(listener);
        launch_cleanup();
        return serve_error(err, NULL);
    }
    sigset_t set, old;
    sigemptyset(&set);
    const int stops[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; i++)
        sigaddset(&set, stops[i]);
    sigprocmask(SIG_BLOCK, &set, &old);
    /* Taken back from a shell that ignores them in background jobs: blocked
     * and waited for, they stop the server. SIGHUP stays ignored under nohup. */
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; i++)
        if (stops[i] != SIGHUP)
            signal(stops[i], SIG_DFL);
    fflush(NULL);
    pid_t server = start_server(listener, port, dir, alive[1], &old);
    close(listener);
    close(alive[1]);
    int rc = 1;
    if (server < 0) {
        serve_error("cannot start the server", strerror(errno));
    } else {
        printf("serving %s at http://" SERVE_ADDRESS ":%d/ (Ctrl-C stops)\n", dir, port);
        fflush(stdout);
        rc = wait_for_stop(&set, server, alive[0]);
    }
    close(alive[0]);
    launch_cleanup();
    return rc;
}

int cmd_serve(const Paths *p, const Args *a, void *options) {
    const ServeOptions *o = options;
    if (a->count == 0)
        return usage_error("serve", "needs a DIR");
    return warn_mode(o->warn) != 0 ? 1 : serve_folder(p, a->words[0], o);
}
