/* The heads of serve's requests and of its pages' responses. */
#ifndef CALLLOG_SIM_HTTP_HEAD_H
#define CALLLOG_SIM_HTTP_HEAD_H

#include <stddef.h>

/* Pages are for the author's own browser: nothing else may reach them. */
#define HTTP_SERVE_ADDRESS "127.0.0.1"

/* Peeks at the request on fd, for httpd to read, until its head is whole
 * (within 10 s), cap bytes came or the client went. The head's length, up
 * to its blank line; 0 when it did not come whole (got tells how much
 * did); -1 when the client went. */
int http_read_head(int fd, char *buf, size_t cap, size_t *got);

/* The rules for a whole head of head bytes: no folded line and no control
 * byte in a header (400, as RFC 9112 allows), and one Host, this server:
 * 127.0.0.1:PORT or localhost:PORT (else 421). A page of another site that
 * a browser on this machine is made to send here (DNS rebinding) names
 * that site. The status to answer, or 0; host gets what it named, why what
 * was wrong. */
int http_judge_head(const char *buf, size_t head, int port, char *host, size_t cap,
                    const char **why);

#endif
