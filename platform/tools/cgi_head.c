/* The head of a page's response as CGI/1.1 has it (RFC 3875 6.2-6.3),
 * turned into what httpd takes: httpd honours a Status header only as the
 * first line and in that case, and makes a Location alone a 200. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "http_head.h"

/* Whether a type's body is text that must be UTF-8: text of any kind, or
 * JSON, JavaScript or XML, unless its charset names another. */
static int utf8_text(const char *type, size_t len) {
    char t[256];
    snprintf(t, sizeof t, "%.*s", (int)len, type);
    for (char *c = t; *c != '\0'; c++)
        *c = (char)(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
    const char *charset = strstr(t, "charset=");
    if (charset != NULL) {
        charset += 8 + (charset[8] == '"');
        return strncmp(charset, "utf-8", 5) == 0 || strncmp(charset, "utf8", 4) == 0;
    }
    const size_t base = strcspn(t, "; \t");
    return strncmp(t, "text/", 5) == 0 ||
           (base >= 5 &&
            (strncmp(t + base - 5, "+json", 5) == 0 || strncmp(t + base - 4, "+xml", 4) == 0)) ||
           strncmp(t, "application/json", 16) == 0 ||
           strncmp(t, "application/javascript", 22) == 0 || strncmp(t, "application/xml", 15) == 0;
}

/* A header line "name: value" of len bytes: whether it is name, and where
 * its value starts. */
static const char *value_of(const char *line, size_t len, const char *name) {
    const size_t n = strlen(name);
    if (len <= n || strncasecmp(line, name, n) != 0 || line[n] != ':')
        return NULL;
    const char *v = line + n + 1;
    while (v < line + len && (*v == ' ' || *v == '\t'))
        v++;
    return v;
}

size_t cgi_response_head(const char *in, size_t len, char *out, size_t cap, CgiHead *h) {
    memset(h, 0, sizeof *h);
    h->text = 1;                                    /* a page without a type is taken for text */
    if (len >= 5 && strncmp(in, "HTTP/", 5) == 0) { /* a whole response of its own */
        snprintf(out, cap, "%.*s", (int)len, in);
        return len < cap ? len : cap - 1;
    }
    const char *status = NULL, *location = NULL;
    size_t status_len = 0, location_len = 0, n = 0;
    for (const char *line = in; line < in + len;) {
        const char *nl = memchr(line, '\n', (size_t)(in + len - line));
        size_t l = (size_t)((nl != NULL ? nl : in + len) - line);
        const size_t next = l + (nl != NULL);
        if (l > 0 && line[l - 1] == '\r')
            l--;
        const char *v;
        if ((v = value_of(line, l, "status")) != NULL && status == NULL) {
            status = v;
            status_len = (size_t)(line + l - v);
        } else if ((v = value_of(line, l, "location")) != NULL) {
            location = v;
            location_len = (size_t)(line + l - v);
        } else if ((v = value_of(line, l, "content-type")) != NULL) {
            h->text = utf8_text(v, (size_t)(line + l - v));
        }
        line += next;
    }
    if (status != NULL)
        n += (size_t)snprintf(out + n, cap - n, "Status: %.*s\r\n", (int)status_len, status);
    else if (location != NULL && location[0] == '/') {
        h->local_redirect = 1;
        snprintf(h->location, sizeof h->location, "%.*s", (int)location_len, location);
    } else if (location != NULL)
        n += (size_t)snprintf(out + n, cap - n, "Status: 302 Found\r\n");
    for (const char *line = in; line < in + len && n < cap;) {
        const char *nl = memchr(line, '\n', (size_t)(in + len - line));
        const size_t next = (size_t)((nl != NULL ? nl + 1 : in + len) - line);
        size_t l = next - (nl != NULL);
        if (l > 0 && line[l - 1] == '\r')
            l--;
        if (value_of(line, l, "status") == NULL && l > 0)
            n += (size_t)snprintf(out + n, cap - n, "%.*s\r\n", (int)l, line);
        line += next;
    }
    n += (size_t)snprintf(out + n, cap - n, "\r\n");
    return n < cap ? n : cap - 1;
}
