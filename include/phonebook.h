/* Phonebook plug-in, libphonebook.so, loaded at run time. */
#ifndef CALLLOGLUA_PHONEBOOK_H
#define CALLLOGLUA_PHONEBOOK_H

#ifdef __cplusplus
extern "C" {
#endif

#define PHONEBOOK_PLUGIN_FILE "libphonebook.so"
#define PHONEBOOK_ANY_BOOK 255

/* 0: the name is in the book. reserved is always 0. */
int pb_is_name_in_book(int book, const char *name, int reserved);
/* 0 on success; a hit also needs *found != -1 and *name != NULL. *book is
 * in/out: the book searched, then the book where the number was found. */
int pb_search_number(int *book, int *found, const char *number, char **name, int *extra);
/* Releases a name handed out by pb_search_number. */
int pb_free_buffer(void *buffer);

typedef int (*pb_is_name_in_book_fn)(int, const char *, int);
typedef int (*pb_search_number_fn)(int *, int *, const char *, char **, int *);
typedef int (*pb_free_buffer_fn)(void *);

#ifdef __cplusplus
}
#endif

#endif
