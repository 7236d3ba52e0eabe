/* Simulated phonebook plug-in. Books come from the simulated device; every
 * name handed out is tracked, so a leak or a bad release fails the process
 * at exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "phonebook.h"
#include "phonebook_sim.h"

#define PB_EXPORT __attribute__((visibility("default")))
#define PB_FAILED_EXIT PHONEBOOK_SIM_FAILED_EXIT
#define PB_NORMAL_RESULT PHONEBOOK_SIM_NORMAL_RESULT

typedef struct PbEntry {
    int book;
    char *number;
    char *name;
} PbEntry;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static PbEntry *g_entries;
static int g_count;
static int g_loaded;
static void **g_handed; /* names handed out and not yet released */
static int g_handed_count;
static int g_handed_cap;
static int g_bad_frees_total; /* survives pb_sim_reset_stats: checked at exit */
static int g_forced_result = PB_NORMAL_RESULT;
static PhonebookSimStats g_stats;
/* Handed out when a forced non-zero result hides a hit: never to be released. */
static char g_untracked_name[256];

static void unload(void) {
    for (int i = 0; i < g_count; i++) {
        free(g_entries[i].number);
        free(g_entries[i].name);
    }
    free(g_entries);
    g_entries = NULL;
    g_count = 0;
}

static void add_entry(int book, const char *number, const char *name) {
    PbEntry *grown = realloc(g_entries, (size_t)(g_count + 1) * sizeof *grown);
    if (grown == NULL)
        return;
    g_entries = grown;
    g_entries[g_count].book = book;
    g_entries[g_count].number = strdup(number);
    g_entries[g_count].name = strdup(name);
    g_count++;
}

/* Lines of another form are passed over, as comments are. */
static void parse_line(char *line) {
    int book;
    char *number, *name;
    if (phonebook_sim_parse_line(line, &book, &number, &name) == 1)
        add_entry(book, number, name);
}

/* The device's phonebook text, from the call-log stand-in when it is in
 * the process (it reads it under the device lock); NULL: none. Asked by
 * name: the module may hold the stand-in in a scope of its own. */
static char *read_text(size_t *len) {
    void *lib = dlopen("libcalllog.so.1", RTLD_LAZY | RTLD_NOLOAD);
    char *(*read)(size_t *) =
        lib != NULL ? (char *(*)(size_t *))dlsym(lib, "calllog_sim_read_phonebook") : NULL;
    *len = 0;
    char *text = read != NULL ? read(len) : NULL;
    if (lib != NULL)
        dlclose(lib);
    return text;
}

/* The text ends with a NUL at text[len]. */
static void parse_text(char *text, size_t len) {
    unload();
    g_loaded = 1;
    size_t at = 0;
    for (char *line; (line = phonebook_sim_next_line(text, len, &at)) != NULL;)
        parse_line(line);
    free(text);
}

/* Called with g_lock held, which it gives up while it reads: the device
 * lock is never awaited under g_lock, since a holder of it may be asking. */
static void load(void) {
    pthread_mutex_unlock(&g_lock);
    size_t len;
    char *text = read_text(&len);
    pthread_mutex_lock(&g_lock);
    parse_text(text, len);
}

static void ensure_loaded(void) {
    if (!g_loaded)
        load();
}

static int track(void *p) {
    if (g_handed_count == g_handed_cap) {
        int cap = g_handed_cap ? g_handed_cap * 2 : 16;
        void **grown = realloc(g_handed, (size_t)cap * sizeof *grown);
        if (grown == NULL)
            return -1;
        g_handed = grown;
        g_handed_cap = cap;
    }
    g_handed[g_handed_count++] = p;
    g_stats.outstanding = g_handed_count;
    return 0;
}

PB_EXPORT int pb_is_name_in_book(int book, const char *name, int reserved) {
    pthread_mutex_lock(&g_lock);
    ensure_loaded();
    g_stats.is_name_calls++;
    g_stats.last_book = book;
    g_stats.last_reserved = reserved;
    int result = 1;
    for (int i = 0; name != NULL && i < g_count; i++)
        if (g_entries[i].book == book && strcmp(g_entries[i].name, name) == 0)
            result = 0;
    pthread_mutex_unlock(&g_lock);
    return result;
}

static int find_number(int book, const char *number) {
    for (int i = 0; number != NULL && i < g_count; i++)
        if ((book == PHONEBOOK_ANY_BOOK || g_entries[i].book == book) &&
            strcmp(g_entries[i].number, number) == 0)
            return i;
    return -1;
}

PB_EXPORT int pb_search_number(int *book, int *found, const char *number, char **name, int *extra) {
    if (book == NULL || found == NULL || name == NULL)
        return -1;
    pthread_mutex_lock(&g_lock);
    ensure_loaded();
    g_stats.search_calls++;
    g_stats.last_book = *book;
    snprintf(g_stats.last_number, sizeof g_stats.last_number, "%s", number ? number : "");
    if (extra != NULL)
        *extra = 0x5eed; /* whatever: the caller must never rely on it */
    int result = g_forced_result == PB_NORMAL_RESULT ? 0 : g_forced_result;
    int i = find_number(*book, number);
    *found = i;
    if (i >= 0) {
        *book = g_entries[i].book;
        if (result != 0) {
            snprintf(g_untracked_name, sizeof g_untracked_name, "%s", g_entries[i].name);
            *name = g_untracked_name;
        } else {
            char *copy = strdup(g_entries[i].name);
            if (copy == NULL || track(copy) != 0) {
                free(copy);
                *found = -1;
                result = -1;
            } else {
                *name = copy;
            }
        }
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

#ifndef PB_SIM_NO_FREE
static int untrack(void *p) {
    for (int i = 0; i < g_handed_count; i++) {
        if (g_handed[i] == p) {
            g_handed[i] = g_handed[--g_handed_count];
            g_stats.outstanding = g_handed_count;
            return 0;
        }
    }
    return -1;
}

PB_EXPORT int pb_free_buffer(void *buffer) {
    pthread_mutex_lock(&g_lock);
    g_stats.free_calls++;
    int rc = untrack(buffer);
    if (rc == 0) {
        free(buffer);
    } else {
        g_stats.bad_frees++;
        g_bad_frees_total++;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}
#endif

PB_EXPORT void pb_sim_reload(void) {
    pthread_mutex_lock(&g_lock);
    load();
    pthread_mutex_unlock(&g_lock);
}

PB_EXPORT void pb_sim_get_stats(PhonebookSimStats *out) {
    pthread_mutex_lock(&g_lock);
    *out = g_stats;
    pthread_mutex_unlock(&g_lock);
}

/* Counts start again; names still handed out stay outstanding. */
PB_EXPORT void pb_sim_reset_stats(void) {
    pthread_mutex_lock(&g_lock);
    memset(&g_stats, 0, sizeof g_stats);
    g_stats.outstanding = g_handed_count;
    pthread_mutex_unlock(&g_lock);
}

PB_EXPORT void pb_sim_force_search_result(int result) {
    pthread_mutex_lock(&g_lock);
    g_forced_result = result;
    pthread_mutex_unlock(&g_lock);
}

__attribute__((destructor)) static void check_at_exit(void) {
    if (g_handed_count != 0 || g_bad_frees_total != 0) {
        fprintf(stderr, "phonebook sim: %d name(s) never released, %d bad release(s)\n",
                g_handed_count, g_bad_frees_total);
        fflush(stderr);
        _exit(PB_FAILED_EXIT);
    }
}
