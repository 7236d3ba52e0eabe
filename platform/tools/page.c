/* serve-page SCRIPT: one page of serve, started by httpd as the script's
 * interpreter. It runs the script with run's interpreter under unshare, in
 * a process namespace of its own, whose end ends everything the page
 * started; and passes what the script writes on to httpd as it comes, once
 * its headers are whole. A page that fails, runs over its time or prints no
 * header before its output goes out is answered with a 500 that says so; one
 * that writes more than its limit is cut, and the cut is said. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "http_head.h"
#include "sim_tool.h"
#include "utf8.h"

#define PAGE_MB_ENV "CALLLOG_SIM_PAGE_MB"
#define PAGE_SECONDS 60
#define PAGE_MB 32
/* Output is held until the headers are whole and the page pauses, ends or
 * has written this much: a page that fails at once still gets its 500. */
#define PAGE_HOLD 65536
#define PAGE_PAUSE_MS 200

typedef struct Page {
    const char *name; /* SCRIPT_NAME */
    pid_t pid;        /* unshare, whose end ends the page's namespace */
    int in;           /* what the page writes */
    int status;       /* where serve-init hands its wait status */
    long seconds;
    long long limit; /* bytes */
    int warn;
    char held[PAGE_HOLD + 1]; /* NUL after what it holds */
    size_t held_len;
    long long total; /* bytes the page wrote */
    int sent;        /* whether its output has begun to go out */
    Utf8Check utf8;  /* of its text, under --warn */
    int head_only;   /* a HEAD request: no body goes out */
    int drop;        /* what the page writes from here on goes nowhere */
    CgiHead head;    /* what its head said */
} Page;

static long setting(const char *name, long fallback, long max) {
    const char *v = sim_env(name);
    char *end;
    long n = v != NULL ? strtol(v, &end, 10) : 0;
    return v != NULL && *end == '\0' && n > 0 && n <= max ? n : fallback;
}

static void put(const void *p, size_t n) {
    for (const char *c = p; n > 0;) {
        ssize_t w = write(STDOUT_FILENO, c, n);
        if (w <= 0 && errno != EINTR)
            return; /* the client is gone */
        c += w > 0 ? w : 0;
        n -= w > 0 ? (size_t)w : 0;
    }
}

static void send_out(Page *pg, const char *p, size_t n) {
    if (!pg->drop) {
        if (pg->warn && pg->head.text)
            utf8_check(&pg->utf8, (const unsigned char *)p, n);
        put(p, n);
    }
    pg->sent = 1;
}

/* The head first, as httpd takes it (see cgi_response_head); a local
 * redirect's page answers for this one, and a HEAD request's body stays
 * here. */
static void flush_held(Page *pg) {
    size_t from = 0;
    const size_t end = pg->sent ? 0 : http_head_end(pg->held, pg->held_len);
    if (end > 0) {
        static char head[PAGE_HOLD + 128];
        const size_t n = cgi_response_head(pg->held, end, head, sizeof head, &pg->head);
        if (!pg->head.local_redirect)
            put(head, n);
        pg->drop = pg->head_only || pg->head.local_redirect;
        from = end;
    }
    send_out(pg, pg->held + from, pg->held_len - from);
    pg->held_len = 0;
    pg->held[0] = '\0';
}

/* Whether the held output starts with a header line. */
static int has_header(const Page *pg) {
    const size_t k =
        strspn(pg->held, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-");
    return strncmp(pg->held, "HTTP/", 5) == 0 || (k > 0 && pg->held[k] == ':');
}

static int headers_whole(const Page *pg) {
    return http_head_end(pg->held, pg->held_len) != 0;
}

static void end_page(Page *pg, int *status) {
    kill(pg->pid, SIGKILL);
    while (waitpid(pg->pid, status, 0) < 0 && errno == EINTR)
        ;
}

/* Says why the page is not answered as written: a 500 when nothing went
 * out yet, else a last line after what did. */
static int fail(Page *pg, const char *why) {
    if (!pg->sent || pg->head.local_redirect) {
        tool_report(1, "serve", "%s %s", pg->name, why);
        printf("Status: 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n"
               "%s %s; the error is in the output of " TOOL_NAME " serve.\n",
               pg->name, why);
    } else {
        tool_report(1, "serve", "%s %s; what it wrote before went out as it stands", pg->name, why);
        printf("\n" TOOL_NAME " serve: %s %s\n", pg->name, why);
    }
    fflush(stdout);
    return 0;
}

/* The page at a local Location, fetched from this server as a GET, as the
 * answer (RFC 3875 6.2.2); at most 10 in a row. */
static int local_redirect(Page *pg) {
    const char *port = getenv("SERVER_PORT"), *host = getenv("HTTP_HOST");
    const char *hops = getenv("HTTP_X_CALLLOG_SIM_REDIRECTS");
    const int hop = hops != NULL ? atoi(hops) : 0;
    pg->sent = 0;
    if (hop >= 10)
        return fail(pg, "redirects to a local Location more than 10 times");
    struct sockaddr_in a = {.sin_family = AF_INET,
                            .sin_port = htons((uint16_t)(port != NULL ? atoi(port) : 0))};
    inet_pton(AF_INET, HTTP_SERVE_ADDRESS, &a.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char request[4096];
    const int n = snprintf(request, sizeof request,
                           "GET %s HTTP/1.0\r\nHost: %s\r\nX-Calllog-Sim-Redirects: %d\r\n\r\n",
                           pg->head.location, host != NULL ? host : "", hop + 1);
    if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0 ||
        write(fd, request, (size_t)n) != n) {
        if (fd >= 0)
            close(fd);
        return fail(pg, "redirects to a local Location that this server cannot be asked for");
    }
    char buf[65536];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
        put(buf, (size_t)got);
    close(fd);
    return 0;
}

/* A page without a header: the warning mode also says what a header is. */
static int fail_without_header(Page *pg) {
    if (pg->warn)
        fprintf(stderr, "%s: warning: the page printed no header (Content-Type: or Status:)\n",
                pg->name);
    return fail(pg, "printed no header");
}

static int finish(Page *pg, int status) {
    char why[96];
    int page_status;
    /* unshare's own status, but for the page's as serve-init handed it on. */
    if (read(pg->status, &page_status, sizeof page_status) == (ssize_t)sizeof page_status)
        status = page_status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && (pg->sent || has_header(pg))) {
        flush_held(pg);
        if (pg->head.local_redirect)
            return local_redirect(pg);
        if (pg->warn && pg->head.text && !utf8_check_whole(&pg->utf8))
            fprintf(stderr,
                    "%s: warning: the page's text is not UTF-8 (names are stored in Latin-1: "
                    "convert them)\n",
                    pg->name);
        return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return fail_without_header(pg);
    if (WIFEXITED(status))
        snprintf(why, sizeof why, "failed (exit status %d)", WEXITSTATUS(status));
    else
        snprintf(why, sizeof why, "failed (signal %d)", WTERMSIG(status));
    return fail(pg, why);
}

/* Takes what the page wrote until it ends, its time is up or it writes too
 * much; the exit status for httpd. Kept whole: one loop over the page's
 * output whose every way out (the page done, over its time, over its size,
 * without a header) is said where it happens, against the one deadline and
 * the one held head that cut apart would each need passing around. */
static int relay(Page *pg) {
    const long long deadline = http_now_ms() + pg->seconds * 1000;
    char buf[PAGE_HOLD];
    char why[96];
    int status = 0;
    for (;;) {
        long long left = deadline - http_now_ms();
        int wait = left > 0 ? (int)(left > 60000 ? 60000 : left) : 0;
        const int holding = !pg->sent && headers_whole(pg);
        if (holding && wait > PAGE_PAUSE_MS)
            wait = PAGE_PAUSE_MS;
        struct pollfd p = {pg->in, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (http_now_ms() >= deadline) {
            end_page(pg, &status);
            snprintf(why, sizeof why, "ran longer than %ld s", pg->seconds);
            return fail(pg, why);
        }
        if (r == 0) {
            if (holding) {
                if (!has_header(pg)) {
                    end_page(pg, &status);
                    return fail_without_header(pg);
                }
                flush_held(pg); /* the page paused: what it has written goes out */
            }
            continue;
        }
        ssize_t n = read(pg->in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pg->total += n;
        if (pg->total > pg->limit) {
            end_page(pg, &status);
            snprintf(why, sizeof why, "wrote more than %lld MB (" PAGE_MB_ENV ")", pg->limit >> 20);
            if (pg->sent || has_header(pg)) { /* up to the limit */
                flush_held(pg);
                send_out(pg, buf, (size_t)(n - (pg->total - pg->limit)));
            }
            return fail(pg, why);
        }
        if (pg->sent) {
            send_out(pg, buf, (size_t)n);
        } else if (pg->held_len + (size_t)n < sizeof pg->held) {
            memcpy(pg->held + pg->held_len, buf, (size_t)n);
            pg->held_len += (size_t)n;
            pg->held[pg->held_len] = '\0';
        } else if (!has_header(pg)) {
            end_page(pg, &status);
            return fail_without_header(pg);
        } else {
            flush_held(pg);
            send_out(pg, buf, (size_t)n);
        }
    }
    /* Its output ended: the page did, or closed it and ends within its time. */
    while (waitpid(pg->pid, &status, WNOHANG) == 0) {
        if (http_now_ms() >= deadline) {
            end_page(pg, &status);
            snprintf(why, sizeof why, "ran longer than %ld s", pg->seconds);
            return fail(pg, why);
        }
        nanosleep(&(struct timespec){0, 10000000L}, NULL);
    }
    return finish(pg, status);
}

/* The variables of CGI/1.1 that httpd leaves out or gives otherwise, from
 * what serve's front read of the request. */
static void cgi_environment(void) {
    const char *v;
    if ((v = getenv(PAGE_PROTOCOL_ENV)) != NULL)
        setenv("SERVER_PROTOCOL", v, 1);
    if ((v = getenv(PAGE_LENGTH_ENV)) != NULL && getenv("CONTENT_LENGTH") == NULL)
        setenv("CONTENT_LENGTH", v, 1);
    if ((v = getenv(PAGE_REQUEST_URI_ENV)) != NULL)
        setenv("REQUEST_URI", v, 1);
    if ((v = getenv(PAGE_PATH_INFO_ENV)) != NULL) {
        char *translated;
        const char *root = getenv("DOCUMENT_ROOT");
        setenv("PATH_INFO", v, 1);
        if (asprintf(&translated, "%s%s", root != NULL ? root : "", v) >= 0) {
            setenv("PATH_TRANSLATED", translated, 1);
            free(translated);
        }
    }
    unsetenv(PAGE_PROTOCOL_ENV);
    unsetenv(PAGE_LENGTH_ENV);
    unsetenv(PAGE_REQUEST_URI_ENV);
    unsetenv(PAGE_PATH_INFO_ENV);
}

int cmd_serve_page(int argc, char **argv) {
    if (argc != 1)
        return tool_report(2, "serve-page", "is started by serve's httpd only");
    static Page pg;
    char err[TOOL_ERR_MAX];
    const char *name = getenv("SCRIPT_NAME");
    pg.name = name != NULL ? name : argv[0];
    pg.seconds = setting(PAGE_SECONDS_ENV, PAGE_SECONDS, 86400);
    pg.limit = (long long)setting(PAGE_MB_ENV, PAGE_MB, 1L << 20) << 20;
    pg.warn = sim_env(WARN_ENV) != NULL;
    const char *method = getenv("REQUEST_METHOD");
    pg.head_only = method != NULL && strcmp(method, "HEAD") == 0;
    pg.head.text = 1;
    cgi_environment();
    /* The page runs under serve-init, which hands its wait status back. */
    char self[4096], fd_text[16];
    char *words[64] = {self, "serve-init", fd_text};
    int n = tool_path(self, sizeof self) == 0 ? launch_interpreter(words + 3, 58, err, sizeof err)
                                              : (snprintf(err, sizeof err, "has no helper"), -1);
    int fds[2], status_pipe[2];
    if (n >= 0 && launch_runnable(words[3], err, sizeof err) != 0)
        n = -1;
    if (n < 0 || pipe2(fds, O_CLOEXEC) != 0 || pipe2(status_pipe, O_CLOEXEC) != 0)
        return fail(&pg, n < 0 ? err : "could not be started (no pipe)"), 0;
    n += 3;
    snprintf(fd_text, sizeof fd_text, "%d", status_pipe[1]);
    words[n] = argv[0];
    words[n + 1] = NULL;
    /* A client that hangs up must not end this process: it enforces the
     * page's limits. */
    signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getpid();
    fflush(NULL);
    pg.pid = fork();
    if (pg.pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        /* Should this process go all the same, the page goes with it. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        fcntl(status_pipe[1], F_SETFD, 0);
        launch_isolated(words, LAUNCH_PID, err, sizeof err);
        fprintf(stderr, TOOL_NAME " serve: %s\n", err);
        _exit(127);
    }
    close(fds[1]);
    close(status_pipe[1]);
    pg.in = fds[0];
    pg.status = status_pipe[0];
    if (pg.pid < 0)
        return fail(&pg, "could not be started"), 0;
    return relay(&pg);
}
