/* The one reader of every command's options. */
#include "options.h"

#include <stdio.h>
#include <string.h>

int options_same_key(const char *given, const char *key) {
    for (;;) {
        while (*given == '-' || *given == '_')
            given++;
        while (*key == '-' || *key == '_')
            key++;
        if (*given != *key)
            return 0;
        if (*given == '\0')
            return 1;
        given++;
        key++;
    }
}

int options_is_help(const char *arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

/* One argument as an option: its name into key and its value (NULL when
 * neither =VALUE nor a next argument gives one). */
typedef struct Word {
    char key[64];
    const char *value;
    int inline_value; /* the value came as --NAME=VALUE */
} Word;

static int split_word(int argc, char **argv, int *i, Word *w) {
    const char *arg = argv[*i] + 2;
    const char *eq = strchr(arg, '=');
    const size_t len = eq != NULL ? (size_t)(eq - arg) : strlen(arg);
    if (len >= sizeof w->key)
        return -1;
    memcpy(w->key, arg, len);
    w->key[len] = '\0';
    w->inline_value = eq != NULL;
    w->value = eq != NULL ? eq + 1 : *i + 1 < argc ? argv[*i + 1] : NULL;
    return 0;
}

static int find_option(const OptionSet *set, const char *key) {
    for (int i = 0; i < set->count; i++)
        if (options_same_key(key, set->options[i].name))
            return i;
    return -1;
}

static int find_field(const OptionSet *set, const char *key) {
    for (int f = 0; set->fields != NULL && f < *set->field_count; f++)
        if (options_same_key(key, set->fields[f].key))
            return f;
    return -1;
}

/* An option that is none of the command's, with the one it is likely a
 * slip of, or what the command takes. */
static int unknown(const char *cmd, const OptionSet *set, const char *key) {
    const char *meant = tool_closest(key, set->options, sizeof *set->options, set->count);
    if (meant == NULL && set->fields != NULL)
        meant = tool_closest(key, set->fields, sizeof *set->fields, *set->field_count);
    if (meant != NULL)
        return usage_error(cmd, "no option \"--%s\": did you mean --%s?", key, meant);
    char list[512] = "";
    size_t n = 0;
    if (set->fields != NULL)
        n += (size_t)snprintf(list, sizeof list, "--FIELD VALUE for the fields of its help");
    for (int i = 0; i < set->count && n < sizeof list; i++)
        n += (size_t)snprintf(list + n, sizeof list - n, "%s--%s", n > 0 ? ", " : "",
                              set->options[i].name);
    if (n == 0)
        return usage_error(cmd, "no option \"--%s\" (%s takes none)", key, cmd);
    return usage_error(cmd, "no option \"--%s\" (%s takes %s)", key, cmd, list);
}

/* --latin1: a text typed in UTF-8 goes on in Latin-1, as the device
 * stores names; the text as it goes on, in buf. */
static const char *typed_text(int latin1, const char *value, char *buf, size_t cap, char *err,
                              size_t errcap) {
    if (!latin1)
        return value;
    return value_latin1(value, buf, cap, err, errcap) == 0 ? buf : NULL;
}

/* A phonebook entry's number or name, checked as a description's entry is. */
static int text_value(const Option *o, const char *value, int latin1, char *out, char *err,
                      size_t errcap) {
    char text[1024];
    size_t len;
    if ((value = typed_text(latin1, value, text, sizeof text, err, errcap)) == NULL ||
        value_decode(value, out, o->size, &len, err, errcap) != 0)
        return -1;
    if (strlen(out) != len || strpbrk(out, "\t\r\n") != NULL)
        snprintf(err, errcap, "a phonebook entry cannot hold tabs, line breaks or NUL bytes");
    else if (len < (size_t)o->min)
        snprintf(err, errcap, "the %s is empty", o->name);
    else
        return 0;
    return -1;
}

/* Sets one valued option from its value; 0, or the exit status. */
static int set_option(const char *cmd, const Option *o, const char *value, int latin1,
                      char *target) {
    char err[TOOL_ERR_MAX];
    int64_t v;
    int rc = -1;
    switch (o->kind) {
    case OPTION_INT:
        rc = value_integer(value, o->min, o->max, &v, err, sizeof err);
        if (rc == 0)
            *(int *)(void *)target = (int)v;
        break;
    case OPTION_TEXT:
        rc = text_value(o, value, latin1, target, err, sizeof err);
        break;
    case OPTION_NUMBERS:
        rc = value_numbers(value, (int)o->max, (int32_t *)(void *)target, err, sizeof err);
        /* A count that is off reads as what follows the option's name. */
        if (rc != 0)
            return tool_report(1, cmd, rc == -1 ? "--%s: %s" : "--%s %s", o->name, err);
        break;
    case OPTION_FLAG:
    case OPTION_LATIN1:
        break;
    }
    return rc == 0 ? 0 : tool_report(1, cmd, "--%s: %s", o->name, err);
}

static int set_field(const char *cmd, const Field *f, const char *value, int latin1, void *record) {
    char err[TOOL_ERR_MAX], text[1024];
    if (f->kind == FIELD_TEXT &&
        (value = typed_text(latin1, value, text, sizeof text, err, sizeof err)) == NULL)
        return tool_report(1, cmd, "--%s: %s", f->key, err);
    if (field_set(f, record, value, err, sizeof err) != 0)
        return tool_report(1, cmd, "--%s: %s", f->key, err);
    return 0;
}

/* The first pass checks every word and sets the flags, --latin1 among
 * them, which the values of the second pass need wherever it stands. */
static int read_pass(const char *cmd, const OptionSet *set, int argc, char **argv, char *out,
                     Args *a, int values) {
    int latin1 = 0;
    for (int i = 0; i < set->count; i++)
        if (set->options[i].kind == OPTION_LATIN1 && (a->given >> i & 1))
            latin1 = 1;
    a->count = 0;
    for (int i = 0; i < argc; i++) {
        if (options_is_help(argv[i]))
            return OPTIONS_HELP;
        if (set->operands == OPERANDS_END &&
            (strncmp(argv[i], "--", 2) != 0 || strcmp(argv[i], "--") == 0)) {
            const int skip = strcmp(argv[i], "--") == 0;
            a->words = argv + i + skip;
            a->count = argc - i - skip;
            break;
        }
        if (strncmp(argv[i], "--", 2) != 0 || argv[i][2] == '\0') {
            if (a->count >= set->operands)
                return usage_error(cmd, "unexpected argument \"%s\"", argv[i]);
            a->list[a->count++] = argv[i];
            continue;
        }
        Word w;
        if (split_word(argc, argv, &i, &w) != 0)
            return usage_error(cmd, "no option \"%s\"", argv[i]);
        const int o = find_option(set, w.key);
        const int f = o < 0 ? find_field(set, w.key) : -1;
        if (o < 0 && f < 0)
            return unknown(cmd, set, w.key);
        const Option *opt = o >= 0 ? &set->options[o] : NULL;
        if (opt != NULL && (opt->kind == OPTION_FLAG || opt->kind == OPTION_LATIN1)) {
            if (w.inline_value)
                return usage_error(cmd, "--%s takes no value", opt->name);
            *(int *)(void *)(out + opt->target) = 1;
            a->given |= (uint64_t)1 << o;
            continue;
        }
        if (w.value == NULL)
            return usage_error(cmd, "--%s needs a value", opt != NULL ? opt->name : w.key);
        i += !w.inline_value;
        if (!values)
            continue;
        int rc;
        if (opt != NULL) {
            rc = set_option(cmd, opt, w.value, latin1, out + opt->target);
            a->given |= (uint64_t)1 << o;
        } else {
            rc = set_field(cmd, &set->fields[f], w.value, latin1, out + set->record);
            a->fields |= 1u << f;
        }
        if (rc != 0)
            return rc;
    }
    return 0;
}

int options_read(const char *cmd, const OptionSet *set, int argc, char **argv, void *out, Args *a) {
    memset(a, 0, sizeof *a);
    a->words = a->list;
    for (int i = 0; i < set->count; i++)
        if (set->options[i].kind == OPTION_INT)
            *(int *)(void *)((char *)out + set->options[i].target) = set->options[i].initial;
    int rc = read_pass(cmd, set, argc, argv, out, a, 0);
    if (rc == 0)
        rc = read_pass(cmd, set, argc, argv, out, a, 1);
    if (rc != 0)
        return rc;
    /* One missing, and all that are needed are said. */
    int missing = 0;
    for (int i = 0; i < set->count; i++)
        missing |= set->options[i].required && !(a->given >> i & 1);
    if (!missing)
        return 0;
    char needed[256] = "";
    size_t n = 0;
    for (int i = 0; i < set->count && n < sizeof needed; i++)
        if (set->options[i].required)
            n += (size_t)snprintf(needed + n, sizeof needed - n, "%s--%s", n > 0 ? " and " : "",
                                  set->options[i].name);
    return usage_error(cmd, "needs %s", needed);
}
