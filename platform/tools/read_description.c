/* Description files: a whole device in INI-like blocks, read completely and
 * checked before anything touches the store.
 *
 *   [device]      newest, oldest, firstsave, active, today = A B C
 *   [call]        one call, oldest first; the fields of call_fields, and
 *                 position, given for every call or for none
 *   [message]     one answering-machine message; the fields of message_fields
 *   [phonebook N] number = name lines of book N (0 when N is left out)
 *
 * Lines starting with '#' are comments. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sim_fields.h"
#include "sim_tool.h"

/* Turns a text description into a heap-allocated Device, or into one error message naming file and
   line. device_parse_file feeds each line to parse_line, which passes headers to start_section and
   other content to key_value; they share a Parser that tracks the open block and the Device being
   filled. A header adds a zeroed record, the keys below it fill that record, and finish_block adds
   defaults once the next header or the end of the file closes the block. The first failure stops
   the reading and frees the Device. Default ring positions are worked out last, when the number of
   calls is known. */
typedef enum Section { SEC_NONE, SEC_DEVICE, SEC_CALL, SEC_MESSAGE, SEC_PHONEBOOK } Section;

static const char *const device_keys[] = {"newest", "oldest", "firstsave", "active", "today"};
/* Same order as device_keys: key_value passes the index of the matching name on as one of these
   constants, so a new key goes at the same place in both, before DEV_KEYS. */
enum { DEV_NEWEST, DEV_OLDEST, DEV_FIRSTSAVE, DEV_ACTIVE, DEV_TODAY, DEV_KEYS };

/* State of one parse. The current call or message is the last one in the Device's arrays, so no
   separate pointer to it is kept. */
typedef struct Parser {
    const char *path;
    int line;
    Device *d;
    Section section;
    int section_line;
    uint32_t seen; /* keys given in the current block, one bit per table index */
    int has_device;
    /* Counted apart from seen, which the next header clears: at the end it tells a file with
       settings only from an empty one. */
    int device_keys; /* [device] keys given */
    int has_newest;
    int has_oldest;
    int positioned;                /* whether the calls give their positions; -1 before the first */
    int has_position;              /* the current call gave its position */
    int taken[CALL_LOG_RING_SIZE]; /* line of the call at each given position, 0 if none */
    int book;
    char *err;
    size_t cap;
} Parser;

/* Returns -1 so that a caller can report and give up in one statement. The message is formatted
   first, then written to the caller's buffer behind path and line, as in "dev.ini:7: position
   given twice"; what does not fit is cut off. */
static int fail(Parser *p, int line, const char *fmt, ...) {
    char msg[TOOL_ERR_MAX];
    va_list ap;
    va_start(ap, fmt);
    /* The analyzer misses the va_start just above. */
    vsnprintf(msg, sizeof msg, fmt, ap); /* NOLINT(clang-analyzer-valist.Uninitialized) */
    va_end(ap);
    snprintf(p->err, p->cap, "%s:%d: %s", p->path, line, msg);
    return -1;
}

/* Keeps the low 32 bits, so that both spellings of a value give the same result: 4294967295
   becomes -1, and -1 stays -1. */
static int32_t as_int32(int64_t v) {
    return (int32_t)(uint32_t)v;
}

/* --- end of a block: defaults and required fields ------------------------ */

static int finish_call(Parser *p) {
    CallLogEntry *e = &p->d->calls[p->d->call_count - 1];
    if (!(p->seen & SIM_CALL_FIELD_BIT(call_type)))
        return fail(p, p->section_line, "[call] has no call_type");
    /* The first call finished sets the rule for the rest: positioned goes from -1 to 0 or 1, and a
       later call that differs is an error. */
    if (p->positioned < 0)
        p->positioned = p->has_position;
    else if (p->positioned != p->has_position)
        return fail(p, p->section_line, "%s: give position for every call or for none",
                    p->has_position ? "a position, where the calls before have none"
                                    : "[call] has no position");
    /* Counts on from the call before, which is already finished and so has its id: a call with id
       7 followed by two without gives 7, 8, 9. The first call gets 1. */
    if (!(p->seen & SIM_CALL_FIELD_BIT(id)))
        e->id = p->d->call_count > 1 ? p->d->calls[p->d->call_count - 2].id + 1 : 1;
    if (!(p->seen & SIM_CALL_FIELD_BIT(date)))
        e->date = (int32_t)time(NULL);
    return 0;
}

/* The date of a message, given whole or as its five bytes. */
#define DATE_BIT SIM_MESSAGE_FIELD_BIT(date)
#define RAW_DATE_BITS                                                                              \
    (SIM_MESSAGE_FIELD_BIT(day) | SIM_MESSAGE_FIELD_BIT(month) | SIM_MESSAGE_FIELD_BIT(year) |     \
     SIM_MESSAGE_FIELD_BIT(hour) | SIM_MESSAGE_FIELD_BIT(minute))

static int finish_message(Parser *p) {
    TamCall *m = &p->d->messages[p->d->message_count - 1];
    if (!(p->seen & SIM_MESSAGE_FIELD_BIT(index))) {
        /* Only the messages before this one are searched; its own index is still the 0 of a fresh
           record and must not count as taken. The lookup uses what the message's keys have set, so
           it has to wait for the end of the block. */
        const int next =
            next_message_index(p->d->messages, p->d->message_count - 1, calllog_sim_message_tam(m));
        if (next > 255)
            return fail(p, p->section_line, "[message] needs an index: 255 is taken");
        m->index = (uint8_t)next;
    }
    /* One of the five single fields is enough to keep the current time out; those not given then
       stay 0. */
    if (!(p->seen & (DATE_BIT | RAW_DATE_BITS))) {
        char err[TOOL_ERR_MAX];
        value_tam_date("now", (unsigned char *)m + offsetof(TamCall, day), err, sizeof err);
    }
    return 0;
}

/* The other sections need no completion, and neither does SEC_NONE, so this may also be called
   before the first header. */
static int finish_block(Parser *p) {
    if (p->section == SEC_CALL)
        return finish_call(p);
    if (p->section == SEC_MESSAGE)
        return finish_message(p);
    return 0;
}

/* --- section headers ----------------------------------------------------- */

static int start_section(Parser *p, char *header) {
    /* Must come before anything below: the finish functions read seen, has_position and
       section_line, which are reset here, and take the last record as theirs, which a raised count
       would change. */
    if (finish_block(p) != 0)
        return -1;
    size_t n = strlen(header);
    while (n > 0 && (header[n - 1] == ' ' || header[n - 1] == '\t'))
        header[--n] = '\0';
    if (n < 2 || header[n - 1] != ']')
        return fail(p, p->line, "a section header ends with ']'");
    header[n - 1] = '\0';
    /* Blanks are trimmed after the ']' but not inside the brackets, so "[ call ]" is an unknown
       section. */
    char *name = header + 1;
    p->seen = 0;
    p->has_position = 0;
    p->section_line = p->line;
    if (strcmp(name, "device") == 0) {
        if (p->has_device)
            return fail(p, p->line, "a second [device] section");
        p->has_device = 1;
        p->section = SEC_DEVICE;
    } else if (strcmp(name, "call") == 0) {
        /* Tested before the count rises, as the old count is the index of the new record. */
        if (p->d->call_count == CALL_LOG_RING_SIZE)
            return fail(p, p->line, "more than %d calls: the ring holds %d", CALL_LOG_RING_SIZE,
                        CALL_LOG_RING_SIZE);
        memset(&p->d->calls[p->d->call_count++], 0, sizeof(CallLogEntry));
        p->section = SEC_CALL;
    } else if (strcmp(name, "message") == 0) {
        if (p->d->message_count == CALLLOG_SIM_MAX_MESSAGES)
            return fail(p, p->line, "more than %d messages", CALLLOG_SIM_MAX_MESSAGES);
        memset(&p->d->messages[p->d->message_count++], 0, sizeof(TamCall));
        /* The test of the tenth character keeps a name such as "phonebooks" out. A plain
           [phonebook] means book 0, and the same book may be opened again later. */
        p->section = SEC_MESSAGE;
    } else if (strncmp(name, "phonebook", 9) == 0 && (name[9] == '\0' || name[9] == ' ')) {
        int64_t book = 0;
        char err[TOOL_ERR_MAX];
        if (name[9] != '\0' &&
            value_integer(name + 9, INT32_MIN, INT32_MAX, &book, err, sizeof err) != 0)
            return fail(p, p->line, "phonebook number: %s", err);
        p->book = (int)book;
        p->section = SEC_PHONEBOOK;
    } else {
        return fail(p, p->line, "unknown section [%s]: use device, call, message or phonebook",
                    name);
    }
    return 0;
}

/* The sections a description has, as a line starts them. */
static const char *const section_heads[] = {"[device]", "[call]", "[message]", "[phonebook"};

/* A guess from the first 4096 bytes, not a parse: 1 if some line there begins, after blanks, with
   a section head. A file that cannot be read, is empty or holds a NUL byte gives 0, and so does
   one whose first head comes later. */
int description_like(const char *path) {
    /* Without waiting: a FIFO or a device is no description. */
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return 0;
    char head[4096];
    /* The type is checked before the read, so only a regular file is read. Another type and a
       failed read both give -1, which counts as no content below. */
    const ssize_t got =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, head, sizeof head) : -1;
    close(fd);
    const size_t n = got > 0 ? (size_t)got : 0;
    if (n == 0 || memchr(head, '\0', n) != NULL)
        return 0;
    for (size_t i = 0; i < n; i++) {
        /* Goes on only at the start of a line: at the first byte or just after a line break. */
        if (i > 0 && head[i - 1] != '\n')
            continue;
        size_t j = i;
        while (j < n && (head[j] == ' ' || head[j] == '\t'))
            j++;
        for (size_t k = 0; k < sizeof section_heads / sizeof section_heads[0]; k++) {
            const size_t w = strlen(section_heads[k]);
            /* The length test comes first because head has no terminating NUL and memcmp must stay
               within the bytes read. */
            if (n - j >= w && memcmp(head + j, section_heads[k], w) == 0)
                return 1;
        }
    }
    return 0;
}

/* --- key = value lines --------------------------------------------------- */

static int set_device_key(Parser *p, int k, const char *key, const char *value) {
    char err[TOOL_ERR_MAX];
    int64_t v;
    Device *d = p->d;
    if (k == DEV_TODAY) {
        const int rc = value_numbers(value, 3, d->today, err, sizeof err);
        /* The return code picks the wording: after -1 the text follows a colon, otherwise it
           continues the sentence that "today" begins. */
        return rc == 0 ? 0 : fail(p, p->line, rc == -1 ? "today: %s" : "today %s", err);
    }
    int ring = k == DEV_NEWEST || k == DEV_OLDEST;
    /* newest and oldest are ring positions and must be valid indexes. The other keys hold 32 bits
       and may be written signed or unsigned, hence a range from INT32_MIN to UINT32_MAX. */
    int64_t min = ring ? 0 : INT32_MIN;
    int64_t max = ring ? CALL_LOG_RING_SIZE - 1 : UINT32_MAX;
    if (value_integer(value, min, max, &v, err, sizeof err) != 0)
        return fail(p, p->line, "%s: %s", key, err);
    if (k == DEV_NEWEST) {
        d->newest = (int)v;
        /* A flag of its own is needed because 0 is a valid position and cannot stand for "not
           given". */
        p->has_newest = 1;
    } else if (k == DEV_OLDEST) {
        d->oldest = (int)v;
        p->has_oldest = 1;
    } else if (k == DEV_FIRSTSAVE) {
        d->firstsave = as_int32(v);
    } else {
        d->active = as_int32(v);
    }
    return 0;
}

static int has_separator(const char *s, size_t len) {
    for (size_t i = 0; i < len; i++)
        if (s[i] == '\t' || s[i] == '\n' || s[i] == '\r')
            return 1;
    return 0;
}

static int add_book_entry(Parser *p, const char *key, const char *value) {
    char number[256], name[1024], err[TOOL_ERR_MAX];
    size_t nlen, len;
    if (value_decode(key, number, sizeof number, &nlen, err, sizeof err) != 0)
        return fail(p, p->line, "phonebook number: %s", err);
    if (value_decode(value, name, sizeof name, &len, err, sizeof err) != 0)
        return fail(p, p->line, "phonebook name: %s", err);
    /* Checked on the decoded text, so a separator that only decoding brings out is caught too. */
    if (has_separator(number, nlen) || has_separator(name, len))
        return fail(p, p->line, "a phonebook entry cannot hold tabs or line breaks");
    BookEntry *grown = realloc(p->d->book, (size_t)(p->d->book_count + 1) * sizeof *grown);
    if (grown == NULL)
        return fail(p, p->line, "out of memory");
    /* Stored at once, since realloc may have moved the array: if a copy below fails, device_free
       still finds the right block. */
    p->d->book = grown;
    BookEntry *b = &grown[p->d->book_count];
    b->book = p->book;
    b->number = strdup(number);
    b->name = strdup(name);
    if (b->number == NULL || b->name == NULL) {
        /* Either copy may have succeeded, and free takes NULL. The entry is not counted yet, so
           device_free will not free these strings again. */
        free(b->number);
        free(b->name);
        return fail(p, p->line, "out of memory");
    }
    p->d->book_count++;
    return 0;
}

/* The ring position of the current call; not a field of the record. */
static int set_position(Parser *p, const char *value) {
    char err[TOOL_ERR_MAX];
    int64_t v;
    if (p->has_position)
        return fail(p, p->line, "position given twice");
    if (value_integer(value, 0, CALL_LOG_RING_SIZE - 1, &v, err, sizeof err) != 0)
        return fail(p, p->line, "position: %s", err);
    /* The range check above makes v a valid index. Lines count from 1, so 0 can mean a free
       position. */
    if (p->taken[v])
        return fail(p, p->line, "position %d is taken by the call at line %d", (int)v, p->taken[v]);
    /* The line of the call's header, not of this key, so that a later clash points to the whole
       block. */
    p->taken[v] = p->section_line;
    p->d->positions[p->d->call_count - 1] = (int)v;
    p->has_position = 1;
    return 0;
}

static int set_record_key(Parser *p, const Field *table, int count, void *record, const char *key,
                          const char *value) {
    int i = field_find(table, count, key);
    if (i < 0)
        return fail(p, p->line, "unknown key \"%s\" in [%s]", key,
                    p->section == SEC_CALL ? "call" : "message");
    /* The field's index in its table is also its bit in seen, so a table can have at most 32
       fields. */
    if (p->seen & (1u << i))
        return fail(p, p->line, "%s given twice", key);
    /* Refuses the mix in either order, date after a single field or a single field after date. The
       table is compared first because the same bits stand for other fields in a [call]. */
    if (table == message_fields && (((1u << i) == DATE_BIT && (p->seen & RAW_DATE_BITS)) ||
                                    ((1u << i) & RAW_DATE_BITS && (p->seen & DATE_BIT))))
        return fail(p, p->line, "give either date or day, month, year, hour and minute");
    char err[TOOL_ERR_MAX];
    if (field_set(&table[i], record, value, err, sizeof err) != 0)
        return fail(p, p->line, "%s: %s", key, err);
    p->seen |= 1u << i;
    return 0;
}

/* A value in quotes, or one with a " # ..." after it, is stored as written:
 * said, with the file and line, as the author most likely meant otherwise. */
static void warn_value(const Parser *p, const char *key, const char *value) {
    /* Only warns: the value itself is left unchanged, and the parse goes on. The blanks at both
       ends are skipped for the checks alone. */
    while (*value == ' ' || *value == '\t')
        value++;
    size_t n = strlen(value);
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t'))
        n--;
    /* The length test keeps a single quote character from matching itself. For "Bob" in quotes n
       is 5, and the 3 characters between them are shown as the suggestion. */
    if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0])
        fprintf(stderr,
                "%s:%d: warning: %s: the quotes are stored as part of the value; write "
                "%s = %.*s\n",
                p->path, p->line, key, key, (int)(n - 2), value + 1);
    /* The match starts at the blank, so the text shown begins one further on: in "Bob # home" n is
       10 and the match is at 3, which leaves the 6 characters "# home". */
    const char *hash = strstr(value, " #");
    if (hash == NULL)
        hash = strstr(value, "\t#");
    if (hash != NULL && hash < value + n)
        fprintf(stderr,
                "%s:%d: warning: %s: \"%.*s\" is stored as part of the value; a comment takes "
                "a line of its own (\\x23 writes a # that belongs to the value)\n",
                p->path, p->line, key, (int)(value + n - hash - 1), hash + 1);
}

static int key_value(Parser *p, char *line) {
    /* The first '=' splits the line, so later ones belong to the value: "a = b = c" gives the key
       "a" and the value " b = c", its leading blank included. */
    char *eq = strchr(line, '=');
    if (eq == NULL)
        return fail(p, p->line, "expected \"key = value\" or a [section]");
    *eq = '\0';
    char *key = line;
    size_t n = strlen(key);
    while (n > 0 && (key[n - 1] == ' ' || key[n - 1] == '\t'))
        key[--n] = '\0';
    if (n == 0)
        return fail(p, p->line, "a key is missing before '='");
    const char *value = eq + 1;
    if (p->section == SEC_CALL || p->section == SEC_MESSAGE || p->section == SEC_PHONEBOOK)
        warn_value(p, key, value);
    switch (p->section) {
    case SEC_NONE:
        return fail(p, p->line, "\"%s\" outside a section", key);
    case SEC_DEVICE:
        for (int k = 0; k < DEV_KEYS; k++) {
            if (strcmp(key, device_keys[k]) != 0)
                continue;
            if (p->seen & (1u << k))
                return fail(p, p->line, "%s given twice", key);
            p->seen |= 1u << k;
            p->device_keys++;
            return set_device_key(p, k, key, value);
        }
        return fail(p, p->line, "unknown key \"%s\" in [device]", key);
    case SEC_CALL:
        if (strcmp(key, "position") == 0)
            return set_position(p, value);
        return set_record_key(p, call_fields, call_field_count, &p->d->calls[p->d->call_count - 1],
                              key, value);
    case SEC_MESSAGE:
        return set_record_key(p, message_fields, message_field_count,
                              &p->d->messages[p->d->message_count - 1], key, value);
    case SEC_PHONEBOOK:
        return add_book_entry(p, key, value);
    }
    return -1;
}

static int parse_line(Parser *p, char *line, size_t len) {
    /* getline counts NUL bytes while strlen stops at the first, so a difference reveals one.
       Without this check the rest of the line would be dropped without a word. */
    if (strlen(line) != len)
        return fail(p, p->line, "a NUL byte: write \\xNN escapes instead");
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        line[--len] = '\0';
    char *s = line;
    while (*s == ' ' || *s == '\t')
        s++;
    /* An export names the zone its local times are in. */
    static const char zone_line[] = "# time zone: ";
    /* Looked for before comments are skipped, as the line is itself a comment. The zone ends at
       the first blank, and if several lines name one, the last counts. */
    if (strncmp(s, zone_line, sizeof zone_line - 1) == 0) {
        const char *z = s + sizeof zone_line - 1;
        snprintf(p->d->zone, sizeof p->d->zone, "%.*s", (int)strcspn(z, " \t"), z);
    }
    if (*s == '\0' || *s == '#')
        return 0;
    /* The bracket decides before any '=' is looked for, so a phonebook key cannot start with a
       plain '['. */
    if (*s == '[')
        return start_section(p, s);
    return key_value(p, s);
}

/* Takes NULL. Only the phonebook array and its strings are allocated apart from the Device; calls,
   messages and positions go with it. */
void device_free(Device *d) {
    if (d == NULL)
        return;
    for (int i = 0; i < d->book_count; i++) {
        free(d->book[i].number);
        free(d->book[i].name);
    }
    free(d->book);
    free(d);
}

/* Returns a Device that the caller releases with device_free, or NULL with the reason in err. */
Device *device_parse_file(const char *path, char *err, size_t cap) {
    FILE *f = fopen(path, "re");
    if (f == NULL) {
        snprintf(err, cap, "%s: cannot read: %s", path, strerror(errno));
        return NULL;
    }
    Device *d = calloc(1, sizeof *d);
    if (d == NULL) {
        fclose(f);
        snprintf(err, cap, "%s: out of memory", path);
        return NULL;
    }
    /* Fields not named start at 0; positioned needs its -1, since 0 would mean that the calls give
       no positions. */
    Parser p = {.path = path, .d = d, .err = err, .cap = cap, .positioned = -1};
    /* getline reuses this one buffer for every line, so text that must outlast its line is copied,
       as add_book_entry does. */
    char *line = NULL;
    size_t linecap = 0;
    ssize_t len;
    int rc = 0;
    while (rc == 0 && (len = getline(&line, &linecap, f)) >= 0) {
        p.line++;
        rc = parse_line(&p, line, (size_t)len);
    }
    /* getline returns -1 both at the end of the file and on an error. This has to be told apart
       before fclose, while the stream and errno still hold the cause. */
    if (rc == 0 && ferror(f))
        rc = fail(&p, p.line, "read error: %s", strerror(errno));
    free(line);
    fclose(f);
    /* No header follows the last block, so it is finished here. */
    if (rc == 0)
        rc = finish_block(&p);
    /* An empty file, or one with comments only, is more likely a mistake than
     * a wish to empty the device: reset says that plainly. */
    if (rc == 0 && d->call_count == 0 && d->message_count == 0 && d->book_count == 0 &&
        p.device_keys == 0) {
        snprintf(err, cap,
                 "%s: describes an empty device (no [device] settings, calls, messages or "
                 "phonebook entries), so nothing was loaded; to empty the device, use " TOOL_NAME
                 " reset",
                 path);
        rc = -1;
    }
    if (rc != 0) {
        device_free(d);
        return NULL;
    }
    int n = d->call_count;
    /* Only a finished call can set this to 1, so n is at least 1 and both indexes below are valid.
       The defaults follow the order in the file, not the size of the positions: the last call is
       the newest, the first the oldest. */
    if (p.positioned == 1) {
        if (!p.has_newest)
            d->newest = d->positions[n - 1];
        if (!p.has_oldest)
            d->oldest = d->positions[0];
        return d;
    }
    /* The calls end at the newest position, each older one a position lower. */
    if (!p.has_newest)
        d->newest = n > 0 ? n - 1 : 0;
    /* Adding the ring size keeps the sum positive before the modulo, as newest is at least 0 and n
       at most the ring size. In a ring of 10 with newest 1 and three calls, the positions are 9,
       0, 1. */
    for (int i = 0; i < n; i++)
        d->positions[i] = (d->newest - (n - 1 - i) + CALL_LOG_RING_SIZE) % CALL_LOG_RING_SIZE;
    /* Comes after the loop, because it reads the first call's position. Without calls, oldest and
       newest are the same. */
    if (!p.has_oldest)
        d->oldest = n > 0 ? d->positions[0] : d->newest;
    return d;
}
