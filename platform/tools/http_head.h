/* The heads of serve's requests and of its pages' responses. */
#ifndef CALLLOG_SIM_HTTP_HEAD_H
#define CALLLOG_SIM_HTTP_HEAD_H

#include <stddef.h>

/* Pages are for the author's own browser: nothing else may reach them. */
#define HTTP_SERVE_ADDRESS "127.0.0.1"

/* Where a head of n bytes ends: its length up to and including the blank
 * line that ends it, each line ended by LF or CRLF ("\n\n", "\n\r\n");
 * 0 while it is not whole. The one rule for requests and pages alike. */
size_t http_head_end(const char *buf, size_t n);

/* CLOCK_MONOTONIC in milliseconds. */
long long http_now_ms(void);

/* Peeks at the request on fd, for httpd to read, until its head is whole,
 * the deadline (http_now_ms) passes, cap bytes came or the client went.
 * The head's length; 0 when it did not come whole (got tells how much
 * did); -1 when the client went. */
int http_read_head(int fd, long long deadline, char *buf, size_t cap, size_t *got);

/* The rules for a whole head of head bytes: no folded line and no control
 * byte in a header (400, as RFC 9112 allows), and one Host, this server:
 * 127.0.0.1:PORT or localhost:PORT, without :PORT for port 80 (else 421). A page of another site
 * that a browser on this machine is made to send here (DNS rebinding) names that site. The status
 * to answer, or 0; host gets what it named, why what was wrong. */
int http_judge_head(const char *buf, size_t head, int port, char *host, size_t cap,
                    const char **why);

#endif
