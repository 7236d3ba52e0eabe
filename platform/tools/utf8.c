/* The kit's one check of UTF-8, the strict one (RFC 3629): no overlong
 * form, no surrogate, nothing above U+10FFFF. */
#include <string.h>

#include "utf8.h"

/* The length a lead byte announces, 0 for a byte that leads nothing. */
static size_t announced(unsigned char c) {
    return c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
}

size_t utf8_sequence(const unsigned char *s, size_t len) {
    const size_t n = announced(s[0]);
    /* The second byte's range rules out the overlong forms, the
     * surrogates and what lies beyond U+10FFFF. */
    const unsigned char lo = s[0] == 0xe0 ? 0xa0 : s[0] == 0xf0 ? 0x90 : 0x80;
    const unsigned char hi = s[0] == 0xed ? 0x9f : s[0] == 0xf4 ? 0x8f : 0xbf;
    if (n == 0 || len < n || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < n; i++)
        if (s[i] < 0x80 || s[i] > 0xbf)
            return 0;
    return n;
}

uint32_t utf8_code_point(const unsigned char *s, size_t n) {
    uint32_t cp = n == 2 ? s[0] & 0x1fu : n == 3 ? s[0] & 0x0fu : s[0] & 0x07u;
    for (size_t i = 1; i < n; i++)
        cp = cp << 6 | (s[i] & 0x3fu);
    return cp;
}

void utf8_check(Utf8Check *c, const unsigned char *p, size_t n) {
    size_t i = 0;
    /* A sequence begun in an earlier piece, completed from this one (the
     * text is bad already where a byte of it is no continuation). */
    while (c->held_len > 0 && i < n) {
        c->held[c->held_len++] = p[i++];
        if (c->held_len == announced(c->held[0])) {
            c->bad |= utf8_sequence(c->held, c->held_len) == 0;
            c->held_len = 0;
        }
    }
    while (i < n) {
        if (p[i] < 0x80) {
            i++;
            continue;
        }
        const size_t want = announced(p[i]);
        if (want != 0 && i + want > n) { /* the rest comes in the next piece */
            memcpy(c->held, p + i, n - i);
            c->held_len = n - i;
            return;
        }
        const size_t seq = utf8_sequence(p + i, n - i);
        c->bad |= seq == 0;
        i += seq > 0 ? seq : 1;
    }
}

int utf8_check_whole(const Utf8Check *c) {
    return !c->bad && c->held_len == 0;
}
