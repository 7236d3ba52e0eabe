/* serve's request heads: read first, judged after, so that each rule of
 * what a head may hold stands in one place. */
#define _GNU_SOURCE
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include "http_head.h"

int http_read_head(int fd, char *buf, size_t cap, size_t *got) {
    ssize_t n = 0, last = -1;
    size_t head = 0;
    *got = 0;
    for (int waited = 0; waited < 10000 && head == 0;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000 - waited) <= 0)
            break;
        n = recv(fd, buf, cap, MSG_PEEK);
        if (n <= 0)
            return -1;
        const char *crlf = memmem(buf, (size_t)n, "\r\n\r\n", 4);
        const char *lf = memmem(buf, (size_t)n, "\n\n", 2);
        if (crlf != NULL && (lf == NULL || crlf < lf))
            head = (size_t)(crlf - buf) + 4;
        else if (lf != NULL)
            head = (size_t)(lf - buf) + 2;
        else if (n == (ssize_t)cap)
            break;
        else if (n == last) { /* nothing new yet: the peeked bytes keep poll ready */
            nanosleep(&(struct timespec){0, 10000000L}, NULL);
            waited += 10;
        }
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
    char a[32], b[32];
    snprintf(a, sizeof a, HTTP_SERVE_ADDRESS ":%d", port);
    snprintf(b, sizeof b, "localhost:%d", port);
    if (hosts == 1 && (strcmp(host, a) == 0 || strcasecmp(host, b) == 0))
        return 0;
    *why = "its Host is not this server";
    return 421;
}
