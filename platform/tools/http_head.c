/* serve's request heads: read first, judged after, so that each rule of
 * what a head may hold stands in one place. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include "http_head.h"

size_t http_head_end(const char *buf, size_t n) {
    for (const char *nl = buf; (nl = memchr(nl, '\n', (size_t)(buf + n - nl))) != NULL; nl++) {
        const size_t rest = (size_t)(buf + n - nl);
        if (rest >= 2 && nl[1] == '\n')
            return (size_t)(nl - buf) + 2;
        if (rest >= 3 && nl[1] == '\r' && nl[2] == '\n')
            return (size_t)(nl - buf) + 3;
    }
    return 0;
}

long long http_now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int http_read_head(int fd, long long deadline, char *buf, size_t cap, size_t *got) {
    ssize_t n = 0, last = -1;
    size_t head = 0;
    *got = 0;
    for (long long left; head == 0 && (left = deadline - http_now_ms()) > 0;) {
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n = recv(fd, buf, cap, MSG_PEEK);
        if (n <= 0)
            return -1;
        head = http_head_end(buf, (size_t)n);
        if (head == 0 && n == (ssize_t)cap)
            break;
        if (head == 0 && n == last) /* nothing new yet: the peeked bytes keep poll ready */
            nanosleep(&(struct timespec){0, 10000000L}, NULL);
        last = n;
    }
    *got = n > 0 ? (size_t)n : 0;
    return (int)head;
}

int http_judge_head(const char *buf, size_t head, int port, char *host, size_t cap,
                    const char **why) {
    int hosts = 0;
    snprintf(host, cap, "(none)");
    /* The header lines, after the request line; a body's lines say nothing. */
    for (const char *line = (const char *)memchr(buf, '\n', head) + 1; line < buf + head;) {
        const char *nl = memchr(line, '\n', (size_t)(buf + head - line));
        size_t len = (size_t)(nl - line);
        if (len > 0 && line[len - 1] == '\r')
            len--;
        if (len == 0)
            break;
        if (line[0] == ' ' || line[0] == '\t') {
            *why = "it folds a header over lines";
            return 400;
        }
        for (size_t i = 0; i < len; i++)
            if (((unsigned char)line[i] < 0x20 && line[i] != '\t') || line[i] == 0x7f) {
                *why = "a header holds a control byte";
                return 400;
            }
        if (len >= 5 && strncasecmp(line, "host:", 5) == 0 && hosts++ == 0) {
            const char *v = line + 5, *end = line + len;
            while (v < end && (*v == ' ' || *v == '\t'))
                v++;
            while (end > v && (end[-1] == ' ' || end[-1] == '\t'))
                end--;
            snprintf(host, cap, "%.*s", (int)(end - v), v);
        }
        line = nl + 1;
    }
    if (hosts > 1)
        snprintf(host, cap, "(%d Host headers)", hosts);
    /* For http, a Host without a port means port 80 (RFC 9110 7.2). */
    char a[32], b[32];
    snprintf(a, sizeof a, HTTP_SERVE_ADDRESS ":%d", port);
    snprintf(b, sizeof b, "localhost:%d", port);
    if (hosts == 1 && (strcmp(host, a) == 0 || strcasecmp(host, b) == 0 ||
                       (port == 80 && (strcmp(host, HTTP_SERVE_ADDRESS) == 0 ||
                                       strcasecmp(host, "localhost") == 0))))
        return 0;
    *why = "its Host is not this server";
    return 421;
}
