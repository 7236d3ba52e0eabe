/* Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe:
 * commands in on descriptor 3, answers and events out on 4, each message
 * JSON ended by a NUL): the page is loaded once, measured, and captured as
 * high as it is, and the status of its response is seen on the way. The
 * messages read are Chromium's own; only the few fields asked for are
 * looked at. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http_head.h"
#include "sim_tool.h"

/* How long the browser may take, from its start to the picture. */
#define BROWSER_MS 120000

typedef struct Browser {
    pid_t pid;
    int in, out; /* commands to it, messages from it */
    char *buf;   /* what came and is not taken yet */
    size_t len, cap;
    int next_id;
    long long deadline;
    char session[128];
    int status;       /* of the page's response, 0 until it came */
    char loads[1024]; /* " ID ID ": the loaders whose load came */
    char *err;
    size_t err_cap;
} Browser;

static int fail(Browser *b, const char *what) {
    snprintf(b->err, b->err_cap, "%s", what);
    return -1;
}

static int send_all(Browser *b, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(b->in, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return fail(b, "the browser stopped taking commands");
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

/* The next whole message, NUL-terminated in b->buf and taken off it by the
 * next call; NULL when the browser went or the time ran out. */
static char *next_message(Browser *b, size_t *taken) {
    if (*taken > 0) {
        memmove(b->buf, b->buf + *taken, b->len - *taken);
        b->len -= *taken;
        *taken = 0;
    }
    for (;;) {
        const char *end = memchr(b->buf, '\0', b->len);
        if (end != NULL) {
            *taken = (size_t)(end - b->buf) + 1;
            return b->buf;
        }
        if (b->cap - b->len < 65536) {
            char *grown = realloc(b->buf, b->cap * 2);
            if (grown == NULL)
                return fail(b, "out of memory"), NULL;
            b->buf = grown;
            b->cap *= 2;
        }
        const long long left = b->deadline - http_now_ms();
        struct pollfd p = {b->out, POLLIN, 0};
        const int r = left > 0 ? poll(&p, 1, (int)left) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            return fail(b, "the browser took longer than 120 s"), NULL;
        const ssize_t n = read(b->out, b->buf + b->len, b->cap - b->len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(b, "the browser ended before the picture"), NULL;
        b->len += (size_t)n;
    }
}

/* The text of a string field "key":"..." of msg (no escapes in what is
 * asked for), into out; 0, or -1. */
static int string_field(const char *msg, const char *key, char *out, size_t cap) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    const char *at = strstr(msg, pattern);
    if (at == NULL)
        return -1;
    at += strlen(pattern);
    const size_t n = strcspn(at, "\"\\");
    if (at[n] != '"' || n >= cap)
        return -1;
    memcpy(out, at, n);
    out[n] = '\0';
    return 0;
}

static long number_field(const char *msg, const char *key, long fallback) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char *at = strstr(msg, pattern);
    char *end;
    const long v = at != NULL ? strtol(at + strlen(pattern), &end, 10) : 0;
    return at != NULL && end != at + strlen(pattern) ? v : fallback;
}

/* An event on the way: the page's own response and its load. */
static void take_event(Browser *b, const char *msg) {
    char loader[128];
    const size_t n = strlen(b->loads);
    if (strstr(msg, "\"method\":\"Page.lifecycleEvent\"") != NULL &&
        strstr(msg, "\"name\":\"load\"") != NULL &&
        string_field(msg, "loaderId", loader, sizeof loader) == 0 &&
        n + strlen(loader) + 2 < sizeof b->loads)
        snprintf(b->loads + n, sizeof b->loads - n, "%s ", loader);
    if (b->status == 0 && strstr(msg, "\"method\":\"Network.responseReceived\"") != NULL &&
        strstr(msg, "\"type\":\"Document\"") != NULL) {
        const char *response = strstr(msg, "\"response\":{");
        b->status = response != NULL ? (int)number_field(response, "status", 0) : 0;
    }
}

/* Sends a command (params: a JSON object) and waits for its answer, taking
 * the events on the way; the answer, valid until the next message is read,
 * or NULL with the error said. */
static char *command(Browser *b, const char *method, const char *params, size_t *taken) {
    const int id = ++b->next_id;
    char *msg;
    const int len =
        b->session[0] != '\0'
            ? asprintf(&msg,
                       "{\"id\":%d,\"sessionId\":\"%s\",\"method\":\"%s\","
                       "\"params\":%s}",
                       id, b->session, method, params)
            : asprintf(&msg, "{\"id\":%d,\"method\":\"%s\",\"params\":%s}", id, method, params);
    if (len < 0)
        return fail(b, "out of memory"), NULL;
    const int sent = send_all(b, msg, (size_t)len + 1); /* its NUL ends it */
    free(msg);
    if (sent != 0)
        return NULL;
    char want[32];
    snprintf(want, sizeof want, "{\"id\":%d,", id);
    for (char *m; (m = next_message(b, taken)) != NULL;) {
        if (strncmp(m, want, strlen(want)) != 0) {
            take_event(b, m);
            continue;
        }
        if (strstr(m, "\"error\":") != NULL) {
            char what[256];
            snprintf(b->err, b->err_cap, "the browser refused %s: %s", method,
                     string_field(m, "message", what, sizeof what) == 0 ? what : "no reason");
            return NULL;
        }
        return m;
    }
    return NULL;
}

static int start(Browser *b, const char *browser, const char *profile) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
        return fail(b, "cannot make a pipe");
    char data[PATH_MAX + 32];
    snprintf(data, sizeof data, "--user-data-dir=%s", profile);
    const char *args[] = {browser, "--headless", "--remote-debugging-pipe", "--disable-gpu",
                          "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--hide-scrollbars", data,
                          /* Its sandbox cannot run as root: only root goes without. */
                          geteuid() == 0 ? "--no-sandbox" : NULL, NULL};
    const pid_t parent = getpid();
    b->pid = fork();
    if (b->pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        /* Out of the way of 3 and 4 first, whatever numbers they had. */
        const int in = fcntl(to[0], F_DUPFD_CLOEXEC, 10), out = fcntl(from[1], F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || dup2(in, 3) != 3 || dup2(out, 4) != 4)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        setenv("HOME", profile, 1);
        execv(browser, (char *const *)args);
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    b->in = to[1];
    b->out = from[0];
    if (b->pid < 0) {
        close(b->in);
        close(b->out);
        return fail(b, "cannot start the browser");
    }
    return 0;
}

static void stop(Browser *b) {
    size_t taken = 0;
    if (b->in >= 0 && b->err[0] == '\0')
        command(b, "Browser.close", "{}", &taken);
    close(b->in);
    close(b->out);
    int status;
    for (int waited = 0; waitpid(b->pid, &status, WNOHANG) == 0; waited += 10) {
        if (waited >= 5000) {
            kill(b->pid, SIGKILL);
            waitpid(b->pid, &status, 0);
            break;
        }
        usleep(10000);
    }
}

static int base64_value(char c) {
    return c >= 'A' && c <= 'Z'   ? c - 'A'
           : c >= 'a' && c <= 'z' ? c - 'a' + 26
           : c >= '0' && c <= '9' ? c - '0' + 52
           : c == '+'             ? 62
           : c == '/'             ? 63
                                  : -1;
}

/* The picture in an answer's "data", decoded into fd. */
static int write_picture(Browser *b, const char *answer, int fd) {
    const char *at = strstr(answer, "\"data\":\"");
    if (at == NULL)
        return fail(b, "the browser sent no picture");
    at += 8;
    unsigned char out[3 * 4096];
    size_t n = 0;
    unsigned acc = 0;
    int bits = 0;
    for (; *at != '"' && *at != '\0'; at++) {
        const int v = base64_value(*at);
        if (v < 0)
            continue; /* '=' and line breaks */
        acc = (acc << 6) | (unsigned)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = (unsigned char)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
        if (n == sizeof out || at[1] == '"') {
            if (write(fd, out, n) != (ssize_t)n)
                return fail(b, strerror(errno));
            n = 0;
        }
    }
    return n == 0 || write(fd, out, n) == (ssize_t)n ? 0 : fail(b, strerror(errno));
}

static int set_size(Browser *b, int width, int height, size_t *taken) {
    char params[160];
    snprintf(params, sizeof params,
             "{\"width\":%d,\"height\":%d,\"deviceScaleFactor\":1,\"mobile\":false}", width,
             height);
    return command(b, "Emulation.setDeviceMetricsOverride", params, taken) != NULL ? 0 : -1;
}

/* A page of the browser's own, and the session that drives it. */
static int open_page(Browser *b, size_t *taken) {
    char target[128], params[256];
    char *m = command(b, "Target.createTarget", "{\"url\":\"about:blank\"}", taken);
    if (m == NULL || string_field(m, "targetId", target, sizeof target) != 0)
        return b->err[0] != '\0' ? -1 : fail(b, "the browser opened no page");
    snprintf(params, sizeof params, "{\"targetId\":\"%s\",\"flatten\":true}", target);
    m = command(b, "Target.attachToTarget", params, taken);
    if (m == NULL || string_field(m, "sessionId", b->session, sizeof b->session) != 0)
        return b->err[0] != '\0' ? -1 : fail(b, "the browser gave no page to drive");
    return 0;
}

/* Loads url in a window width wide and height high, and waits for the
 * page's own load, not about:blank's, which may come late. The URL is the
 * tool's own (127.0.0.1, a port and a file name), quoted for JSON where it
 * needs it. */
static int load(Browser *b, const char *url, int width, int height, size_t *taken) {
    char params[PATH_MAX + 128];
    size_t n = (size_t)snprintf(params, sizeof params, "{\"url\":\"");
    for (const char *c = url; *c != '\0' && n + 8 < sizeof params; c++)
        n += (size_t)(*c == '"' || *c == '\\' ? snprintf(params + n, sizeof params - n, "\\%c", *c)
                      : (unsigned char)*c < 0x20
                          ? snprintf(params + n, sizeof params - n, "\\u%04x", *c)
                          : snprintf(params + n, sizeof params - n, "%c", *c));
    snprintf(params + n, sizeof params - n, "\"}");
    char *m;
    if (command(b, "Page.enable", "{}", taken) == NULL ||
        command(b, "Page.setLifecycleEventsEnabled", "{\"enabled\":true}", taken) == NULL ||
        command(b, "Network.enable", "{}", taken) == NULL ||
        set_size(b, width, height, taken) != 0 ||
        (m = command(b, "Page.navigate", params, taken)) == NULL)
        return -1;
    char id[128], loader[132];
    if (string_field(m, "loaderId", id, sizeof id) != 0)
        return fail(b, "the browser did not load the page");
    snprintf(loader, sizeof loader, " %s ", id);
    while (strstr(b->loads, loader) == NULL && (m = next_message(b, taken)) != NULL)
        take_event(b, m);
    return m != NULL ? 0 : -1;
}

/* The page's height, and the picture's: the height asked for, or the
 * page's within max. */
static int measure(Browser *b, BrowserShot *shot, size_t *taken) {
    char *m = command(b, "Runtime.evaluate",
                      "{\"expression\":\"Math.ceil(Math.max(document.documentElement."
                      "scrollHeight,document.body?document.body.scrollHeight:0))\","
                      "\"returnByValue\":true}",
                      taken);
    if (m == NULL)
        return -1;
    shot->page_height = (int)number_field(m, "value", 0);
    if (shot->height != 0)
        return 0;
    shot->height = shot->page_height < 1           ? 1
                   : shot->page_height > shot->max ? shot->max
                                                   : shot->page_height;
    return set_size(b, shot->width, shot->height, taken);
}

int browser_screenshot(const char *browser, const char *profile, const char *url, BrowserShot *shot,
                       int png, char *err, size_t cap) {
    Browser b = {.in = -1, .out = -1, .cap = 1 << 20, .err = err, .err_cap = cap, .loads = " "};
    err[0] = '\0';
    b.buf = malloc(b.cap);
    b.deadline = http_now_ms() + BROWSER_MS;
    if (b.buf == NULL)
        return snprintf(err, cap, "out of memory"), -1;
    if (start(&b, browser, profile) != 0) {
        free(b.buf);
        return -1;
    }
    size_t taken = 0;
    int rc = -1;
    /* Measured in a window lower than the page, which is then as high as
     * its content. */
    if (open_page(&b, &taken) == 0 &&
        load(&b, url, shot->width, shot->height > 0 ? shot->height : 100, &taken) == 0 &&
        measure(&b, shot, &taken) == 0) {
        shot->status = b.status;
        char *m = command(&b, "Page.captureScreenshot", "{\"format\":\"png\"}", &taken);
        if (m != NULL)
            rc = write_picture(&b, m, png);
    }
    stop(&b);
    free(b.buf);
    return rc;
}
