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

/* The length of the head with its blank line, or 0 while that line has not come. Lines may end in
   a bare newline or in CR and newline: for "GET / HTTP/1.0\r\n\r\n" the first newline is at 15,
   and 15 + 3 gives 18. */
size_t http_head_end(const char *buf, size_t n) {
    for (const char *nl = buf; (nl = memchr(nl, '\n', (size_t)(buf + n - nl))) != NULL; nl++) {
        /* rest counts the newline itself, so 2 or 3 bytes must be there before nl[1] or nl[2] is
           read. */
        const size_t rest = (size_t)(buf + n - nl);
        if (rest >= 2 && nl[1] == '\n')
            return (size_t)(nl - buf) + 2;
        if (rest >= 3 && nl[1] == '\r' && nl[2] == '\n')
            return (size_t)(nl - buf) + 3;
    }
    return 0;
}

/* A monotonic clock does not jump when the system time is set. Deadlines for http_read_head must
   be counted on this same clock. */
long long http_now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Returns the head's length, 0 when the deadline passed or cap bytes held no whole head, and -1
   when the peer closed with nothing left to read or recv failed. The bytes are only peeked at, so
   they stay in the socket, and got counts those in buf. */
int http_read_head(int fd, long long deadline, char *buf, size_t cap, size_t *got) {
    ssize_t n = 0, last = -1;
    size_t head = 0;
    *got = 0;
    /* The time left is worked out anew on each pass, so signals and a head that trickles in cannot
       stretch the deadline. */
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
        /* A full buffer cannot show more on the next peek, so waiting longer would not help. */
        if (head == 0 && n == (ssize_t)cap)
            break;
        if (head == 0 && n == last) /* nothing new yet: the peeked bytes keep poll ready */
            nanosleep(&(struct timespec){0, 10000000L}, NULL);
        last = n;
    }
    *got = n > 0 ? (size_t)n : 0;
    return (int)head;
}

/* A header's value, without the blanks around it, into out. */
static void header_value(const char *line, size_t len, size_t name, char *out, size_t cap) {
    /* name is the length of the header's name with its colon, 5 for "host:". */
    const char *v = line + name, *end = line + len;
    while (v < end && (*v == ' ' || *v == '\t'))
        v++;
    while (end > v && (end[-1] == ' ' || end[-1] == '\t'))
        end--;
    snprintf(out, cap, "%.*s", (int)(end - v), v);
}

/* Only the pointer is kept, so why must outlive the request; the callers here pass string
   literals. */
static int refuse(HttpRequest *r, int status, const char *why) {
    r->why = why;
    return status;
}

/* The request line: METHOD TARGET VERSION. */
static void request_line(const char *line, size_t len, HttpRequest *r) {
    /* http_judge_head has already held len to HTTP_LINE_MAX, so the copy is whole. strtok_r needs
       a copy it may write to, and takes a run of spaces as one. */
    char copy[HTTP_LINE_MAX + 1];
    snprintf(copy, sizeof copy, "%.*s", (int)len, line);
    char *save = NULL, *method = strtok_r(copy, " ", &save), *target = strtok_r(NULL, " ", &save),
         *version = strtok_r(NULL, " ", &save);
    snprintf(r->method, sizeof r->method, "%s", method != NULL ? method : "");
    snprintf(r->target, sizeof r->target, "%s", target != NULL ? target : "");
    snprintf(r->version, sizeof r->version, "%s", version != NULL ? version : "HTTP/0.9");
}

/* Returns 0 to accept the request, else the HTTP status to refuse it with, its reason in r->why.
   head must be a length that http_head_end found: each line then ends in a newline inside buf, and
   memchr cannot return NULL. */
int http_judge_head(const char *buf, size_t head, int port, HttpRequest *r) {
    int hosts = 0;
    snprintf(r->host, sizeof r->host, "(none)");
    r->length[0] = '\0';
    r->why = NULL;
    for (const char *line = buf; line < buf + head;) {
        const char *nl = memchr(line, '\n', (size_t)(buf + head - line));
        size_t len = (size_t)(nl - line);
        if (len > 0 && line[len - 1] == '\r')
            len--;
        if (len > HTTP_LINE_MAX)
            return refuse(r, 431,
                          "a line of its head is longer than 8191 bytes, the most httpd "
                          "takes whole");
        if (line == buf) {
            request_line(line, len, r);
            line = nl + 1;
            continue;
        }
        /* The header lines end at the blank line; a body's lines say nothing. */
        if (len == 0)
            break;
        if (line[0] == ' ' || line[0] == '\t')
            return refuse(r, 400, "it folds a header over lines");
        /* The CR of the line ending is already off, so a CR elsewhere in the line is refused here,
           as is a NUL. The cast lets bytes from 0x80 up pass where char is signed. */
        for (size_t i = 0; i < len; i++)
            if (((unsigned char)line[i] < 0x20 && line[i] != '\t') || line[i] == 0x7f)
                return refuse(r, 400, "a header holds a control byte");
        /* hosts++ comes last, so it counts Host lines alone; the first one's value is kept and
           later ones only raise the count. */
        if (len >= 5 && strncasecmp(line, "host:", 5) == 0 && hosts++ == 0)
            header_value(line, len, 5, r->host, sizeof r->host);
        if (len >= 15 && strncasecmp(line, "content-length:", 15) == 0)
            header_value(line, len, 15, r->length, sizeof r->length);
        if (len >= 18 && strncasecmp(line, "transfer-encoding:", 18) == 0)
            return refuse(r, 411,
                          "it sends its body in chunks (Transfer-Encoding): send it with "
                          "a Content-Length");
        line = nl + 1;
    }
    /* This text takes the place of the first Host's value, and the test for exactly one Host below
       then refuses the request. */
    if (hosts > 1)
        snprintf(r->host, sizeof r->host, "(%d Host headers)", hosts);
    /* For http, a Host without a port means port 80 (RFC 9110 7.2). */
    char a[32], b[32];
    /* For port 8080 the Host must be the serving address or localhost, followed by ":8080"; the
       name may be in any case. */
    snprintf(a, sizeof a, HTTP_SERVE_ADDRESS ":%d", port);
    snprintf(b, sizeof b, "localhost:%d", port);
    const char *host = r->host;
    if (hosts == 1 && (strcmp(host, a) == 0 || strcasecmp(host, b) == 0 ||
                       (port == 80 && (strcmp(host, HTTP_SERVE_ADDRESS) == 0 ||
                                       strcasecmp(host, "localhost") == 0))))
        return 0;
    return refuse(r, 421, "its Host is not this server");
}
