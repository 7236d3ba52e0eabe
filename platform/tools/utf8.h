/* UTF-8 as the kit checks it, strictly (RFC 3629), for names typed in it,
 * texts a file carries as they are and the pages' output alike. */
#ifndef CALLLOG_SIM_UTF8_H
#define CALLLOG_SIM_UTF8_H

#include <stddef.h>
#include <stdint.h>

/* The length of the valid sequence of a character above U+007F at s (len
 * bytes), 0 when there is none. */
size_t utf8_sequence(const unsigned char *s, size_t len);
/* The code point of such a sequence of n bytes. */
uint32_t utf8_code_point(const unsigned char *s, size_t n);

/* A check of a text that comes in pieces: a sequence cut between two is
 * checked once the next brings the rest. Starts zeroed. */
typedef struct Utf8Check {
    unsigned char held[4];
    size_t held_len;
    int bad;
} Utf8Check;
void utf8_check(Utf8Check *c, const unsigned char *p, size_t n);
/* Whether all it was given is UTF-8, ending with a whole character. */
int utf8_check_whole(const Utf8Check *c);

#endif
