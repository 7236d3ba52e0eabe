/* Control interface of the simulated phonebook plug-in. Books come from the
 * text file named by PHONEBOOK_SIM_FILE (else the state file's name +
 * ".phonebook", see sim_paths.h), one "book<TAB>number<TAB>name" a line
 * (# starts a comment); the file is read at first use and on reload. */
#ifndef PHONEBOOK_SIM_H
#define PHONEBOOK_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

#define PHONEBOOK_SIM_ENV "PHONEBOOK_SIM_FILE"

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
/* Force the result of pb_search_number (-1000: normal behaviour). */
void pb_sim_force_search_result(int result);

#ifdef __cplusplus
}
#endif

#endif
