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

/* The longest line of a head that httpd takes whole (it cuts a longer
 * header's value without a word). */
#define HTTP_LINE_MAX 8191

/* What a request's head says, as the rules and the pages need it. */
typedef struct HttpRequest {
    char host[256]; /* what its Host named, "(none)" or "(N Host headers)" */
    char method[16];
    char target[HTTP_LINE_MAX + 1];
    char version[16];
    char length[24]; /* its Content-Length, "" without one */
    const char *why; /* what was wrong, for a refusal */
} HttpRequest;

/* The rules for a whole head of head bytes: no line longer than
 * HTTP_LINE_MAX (431), no folded line and no control byte in a header
 * (400, as RFC 9112 allows), no Transfer-Encoding (411: httpd hands a page
 * a chunked body with its framing), and one Host, this server:
 * 127.0.0.1:PORT or localhost:PORT, without :PORT for port 80 (else 421).
 * A page of another site that a browser on this machine is made to send
 * here (DNS rebinding) names that site. The status to answer, or 0; r gets
 * what the head says. */
int http_judge_head(const char *buf, size_t head, int port, HttpRequest *r);

/* What a page's response head says, beside the head for httpd. */
typedef struct CgiHead {
    int local_redirect; /* a Location with a local path, and no Status */
    char location[2048];
    int text; /* its body is text that must be UTF-8 (no other charset) */
} CgiHead;

/* The page's head of len bytes (up to its blank line) as httpd takes it,
 * into out: a Status header first, wherever and in whatever case the page
 * wrote it; a client redirect (a Location with a URL, no Status) as 302;
 * line ends as CRLF. A head that starts with HTTP/ goes as it is. Its
 * length. */
size_t cgi_response_head(const char *in, size_t len, char *out, size_t cap, CgiHead *h);

#endif
