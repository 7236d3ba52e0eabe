/* What the tool says to its user when something is wrong. */
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "sim_tool.h"

int tool_report(int status, const char *cmd, const char *fmt, ...) {
    fflush(stdout);
    if (cmd != NULL)
        fprintf(stderr, TOOL_NAME " %s: ", cmd);
    else
        fprintf(stderr, TOOL_NAME ": ");
    va_list ap;
    va_start(ap, fmt);
    /* The analyzer misses the va_start just above. */
    vfprintf(stderr, fmt, ap); /* NOLINT(clang-analyzer-valist.Uninitialized) */
    va_end(ap);
    fputc('\n', stderr);
    if (status == 2) {
        if (cmd != NULL)
            fprintf(stderr, "(" TOOL_NAME " help %s shows its usage)\n", cmd);
        else
            fprintf(stderr, "(" TOOL_NAME " help shows the commands)\n");
    }
    return status;
}

/* The word as names are compared for a suggestion: lower case, without the
 * '-' and '_' that options may be written with or without. */
static size_t folded(const char *word, char *out, size_t cap) {
    size_t n = 0;
    for (; *word != '\0' && n + 1 < cap; word++)
        if (*word != '-' && *word != '_')
            out[n++] = (char)tolower((unsigned char)*word);
    out[n] = '\0';
    return n;
}

/* Edits (insert, delete, change, swap of neighbours) from a to b. */
static int distance(const char *a, size_t na, const char *b, size_t nb) {
    int d[40][40];
    if (na >= 40 || nb >= 40)
        return 99;
    for (size_t i = 0; i <= na; i++)
        for (size_t j = 0; j <= nb; j++) {
            if (i == 0 || j == 0) {
                d[i][j] = (int)(i + j);
                continue;
            }
            int best = d[i - 1][j - 1] + (a[i - 1] != b[j - 1]);
            if (d[i - 1][j] + 1 < best)
                best = d[i - 1][j] + 1;
            if (d[i][j - 1] + 1 < best)
                best = d[i][j - 1] + 1;
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] &&
                d[i - 2][j - 2] + 1 < best)
                best = d[i - 2][j - 2] + 1;
            d[i][j] = best;
        }
    return d[na][nb];
}

const char *tool_closest(const char *word, const void *items, size_t stride, int count) {
    char w[64], k[64];
    const size_t nw = folded(word, w, sizeof w);
    const char *best = NULL;
    int best_d = 99;
    for (int i = 0; i < count; i++) {
        const char *name;
        memcpy(&name, (const char *)items + (size_t)i * stride, sizeof name);
        if (name == NULL)
            continue;
        const size_t nk = folded(name, k, sizeof k);
        const int d = distance(w, nw, k, nk);
        if (d < best_d) {
            best_d = d;
            best = name;
        }
    }
    /* Close enough to be the one meant: at most two edits, and fewer than
     * half the word's letters. */
    return best != NULL && best_d <= 2 && (size_t)best_d * 2 < nw ? best : NULL;
}
