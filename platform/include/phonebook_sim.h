/* Control interface of the simulated phonebook plug-in. Books come from the
 * simulated device's phonebook (calllog_sim_read_phonebook), one
 * "book<TAB>number<TAB>name" a line (# starts a comment), read at first use
 * and on reload; without the call-log stand-in in the process, none. */
#ifndef PHONEBOOK_SIM_H
#define PHONEBOOK_SIM_H

#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One line of a phonebook's text, "book<TAB>number<TAB>name" (line ends
 * removed, the line split in place): 1 with the entry, 0 for a comment or a
 * blank line, -1 for a line of another form. The one reader of the format,
 * for the plug-in and the tool alike. */
static inline int phonebook_sim_parse_line(char *line, int *book, char **number, char **name) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '#' || line[0] == '\0')
        return 0;
    char *n = strchr(line, '\t');
    char *m = n != NULL ? strchr(n + 1, '\t') : NULL;
    if (m == NULL)
        return -1;
    *n++ = '\0';
    *m++ = '\0';
    *book = atoi(line);
    *number = n;
    *name = m;
    return 1;
}

/* The next line of a phonebook's text of len bytes, from *at on (text[len]
 * is a NUL): a line ends at a newline or a NUL, whichever comes first. A
 * book is outside input; every reader, the plug-in's and the tool's, splits
 * it here, so that all of them see the same entries. The line, ended in
 * place; NULL after the last. */
static inline char *phonebook_sim_next_line(char *text, size_t len, size_t *at) {
    if (text == NULL || *at >= len)
        return NULL;
    char *line = text + *at;
    const size_t n = strcspn(line, "\n");
    line[n] = '\0';
    *at += n + 1;
    return line;
}

/* pb_sim_force_search_result's value for the normal behaviour. */
#define PHONEBOOK_SIM_NORMAL_RESULT (-1000)
/* The exit status of a process that leaked a name or released one badly. */
#define PHONEBOOK_SIM_FAILED_EXIT 97

typedef struct PhonebookSimStats {
    int is_name_calls;    /* pb_is_name_in_book calls */
    int search_calls;     /* pb_search_number calls */
    int free_calls;       /* pb_free_buffer calls */
    int outstanding;      /* names handed out and not yet released */
    int bad_frees;        /* releases of a pointer not handed out (or twice) */
    int last_book;        /* book argument of the last call of either */
    int last_reserved;    /* third argument of the last pb_is_name_in_book */
    char last_number[64]; /* number argument of the last pb_search_number */
} PhonebookSimStats;

/* Looked up with dlsym, since the plug-in itself is opened with dlopen. */
void pb_sim_reload(void);
void pb_sim_get_stats(PhonebookSimStats *out);
void pb_sim_reset_stats(void);
/* Force the result of pb_search_number (PHONEBOOK_SIM_NORMAL_RESULT: normal
 * behaviour). */
void pb_sim_force_search_result(int result);

#ifdef __cplusplus
}
#endif

#endif
