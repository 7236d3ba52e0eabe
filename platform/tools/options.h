/* calllog-sim's options: each command lists what it takes in one table,
 * and one reader takes them all, so that the usage lines, the "did you
 * mean" and the checks of every command come from the same rows. */
#ifndef CALLLOG_SIM_OPTIONS_H
#define CALLLOG_SIM_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#include "sim_tool.h"

typedef enum OptionKind {
    OPTION_FLAG,    /* --NAME alone; its int target becomes 1 */
    OPTION_LATIN1,  /* a flag: texts typed in UTF-8 go on in Latin-1 */
    OPTION_INT,     /* --NAME N, a whole number in [min, max], into an int */
    OPTION_TEXT,    /* --NAME TEXT, decoded, one text of a phonebook entry */
    OPTION_NUMBERS, /* --NAME "A B ...": max 32-bit numbers, into int32_t[max] */
} OptionKind;

typedef struct Option {
    const char *name;  /* first: tool_closest reads it as the row's name */
    const char *value; /* the value as the usage line calls it: "N" */
    int64_t min, max;  /* OPTION_TEXT: min 1 refuses an empty text */
    size_t target;     /* where it goes in the command's options */
    size_t size;       /* OPTION_TEXT: the target's bytes, NUL included */
    OptionKind kind;
    int required;
    int initial;        /* OPTION_INT: the value when it is not given */
    const char *unless; /* OPTION_INT: what holds when it is not given, if not initial */
} Option;

/* What a command takes. */
typedef struct OptionSet {
    const Option *options;
    int count;
    /* --FIELD VALUE for the fields of a record held at record in the
     * command's options; NULL for a command without them. */
    const Field *fields;
    const int *field_count;
    size_t record;
    /* The words among the options that are no option: at most this many,
     * (OPERANDS_MAX at most), or, with OPERANDS_END, the first one ends the options and it and
     * all after it are the program's (run, exec). */
    int operands;
} OptionSet;
#define OPERANDS_END (-1)

#define OPERANDS_MAX 4

typedef struct Args {
    char **words; /* the operands; for OPERANDS_END, to the end of argv */
    char *list[OPERANDS_MAX];
    int count;
    uint64_t given;  /* bit i: options[i] was given */
    uint32_t fields; /* bit f: field f was given */
} Args;

/* Reads argv against set into out, which starts zeroed. 0; or -1 after
 * --help or -h (the caller prints the usage, and the status is 0); or the
 * exit status after saying what was wrong. */
#define OPTIONS_HELP (-1)
int options_read(const char *cmd, const OptionSet *set, int argc, char **argv, void *out, Args *a);

/* Whether arg asks for the usage: --help or -h. */
int options_is_help(const char *arg);

/* Option names compare with '-' and '_' left out. */
int options_same_key(const char *given, const char *key);

#endif
