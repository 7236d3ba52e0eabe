/* The fields of calls and messages by name, and the values they take. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sim_fields.h"
#include "sim_tool.h"
#include "utf8.h"

/* Each row pairs a key's text with the kind, the place and the size of one CallLogEntry member, so
   that field_set can write the member knowing nothing but the row. The null pointer stands inside
   sizeof, where nothing is evaluated, so it is not read through. */
#define CALL_FIELD(key, member, kind)                                                              \
    {#key, FIELD_##kind, offsetof(CallLogEntry, member),                                           \
     SIM_FIELD_SIZE_##kind(sizeof(((CallLogEntry *)0)->member))},
#define MESSAGE_FIELD(key, member, kind)                                                           \
    {#key, FIELD_##kind, offsetof(TamCall, member),                                                \
     SIM_FIELD_SIZE_##kind(sizeof(((TamCall *)0)->member))},

/* A row's offset holds for a CallLogEntry and no other struct: field_set takes the record as a
   void pointer and cannot tell if the wrong table was used. */
const Field call_fields[] = {SIM_CALL_FIELDS(CALL_FIELD)};
const int call_field_count = (int)(sizeof call_fields / sizeof call_fields[0]);

const Field message_fields[] = {SIM_MESSAGE_FIELDS(MESSAGE_FIELD)};
const int message_field_count = (int)(sizeof message_fields / sizeof message_fields[0]);

/* Gives the index of the first row whose key matches exactly, case included, or -1. Test for -1
   before indexing the table with it. */
int field_find(const Field *table, int count, const char *key) {
    for (int i = 0; i < count; i++)
        if (strcmp(table[i].key, key) == 0)
            return i;
    return -1;
}

/* The digit's value 0 to 15, or -1 for any other character; value_decode relies on the -1 to tell
   an escape from plain text. */
static int hex_digit(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = tolower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* Bounds of the trimmed value inside raw. */
static void trim(const char *raw, const char **start, size_t *len) {
    const char *s = raw;
    while (*s == ' ' || *s == '\t')
        s++;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    *start = s;
    *len = n;
}

/* Blanks are trimmed before the escapes are read, so a blank that must stay at either end is
   written \x20. An empty value succeeds with length 0. On failure err says why, and len is not
   set. */
int value_decode(const char *raw, char *out, size_t cap, size_t *len, char *err, size_t errcap) {
    const char *s;
    size_t n, o = 0;
    trim(raw, &s, &n);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\\') {
            /* c already holds the backslash to store, so skipping its twin is enough. */
            if (i + 1 < n && s[i + 1] == '\\') {
                i++;
            } else if (i + 3 < n && s[i + 1] == 'x' && hex_digit(s[i + 2]) >= 0 &&
                       hex_digit(s[i + 3]) >= 0) {
                /* \xE9 gives 14 * 16 + 9 = 233. The step of 3 and the loop's own i++ together pass
                   the four characters of the escape. */
                c = (unsigned char)(hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3]));
                i += 3;
                if (c == 0) {
                    snprintf(err, errcap, "\\x00 would end the text early");
                    return -1;
                }
            } else {
                snprintf(err, errcap, "bad escape \"%.4s\": use \\xNN or \\\\", s + i);
                return -1;
            }
        }
        /* One byte stays reserved for the closing NUL, so the longest value is cap - 1 bytes,
           counted after the escapes are decoded. */
        if (o + 1 >= cap) {
            snprintf(err, errcap, "value longer than %zu bytes", cap - 1);
            return -1;
        }
        out[o++] = (char)c;
    }
    out[o] = '\0';
    *len = o;
    return 0;
}

/* Turns UTF-8 text into Latin-1, one byte a character. cap must be at least 1, as room for the NUL
   is taken off it first. On a failed conversion out still ends in a NUL, after the part that was
   converted. */
int value_latin1(const char *text, char *out, size_t cap, char *err, size_t errcap) {
    iconv_t cd = iconv_open("ISO-8859-1", "UTF-8");
    if (cd == (iconv_t)-1) {
        snprintf(err, errcap, "cannot convert to Latin-1 here: %s", strerror(errno));
        return -1;
    }
    char *in = (char *)text, *o = out; /* iconv does not write the input */
    size_t left = strlen(text), room = cap - 1;
    const size_t rc = iconv(cd, &in, &left, &o, &room);
    iconv_close(cd);
    *o = '\0';
    if (rc != (size_t)-1)
        return 0;
    /* iconv stopped at in: no UTF-8 there, a character Latin-1 lacks, or
     * no room for one it has (said in that order, whichever iconv met). */
    const unsigned char *at = (const unsigned char *)in;
    /* left bounds the look ahead, so a sequence cut short by the end of the text is not read past
       it. A len of 0 means no UTF-8 here. The euro sign, U+20AC, is above 0xFF and so lacks a
       Latin-1 byte; é, U+00E9, has one, so only a full buffer can have stopped iconv there. */
    const size_t len = at[0] < 0x80 ? 1 : utf8_sequence(at, left);
    const uint32_t cp = len > 1 ? utf8_code_point(at, len) : at[0];
    if (len == 0)
        snprintf(err, errcap, "byte %zu is not UTF-8 (\\x%02X)", (size_t)(in - text) + 1,
                 (unsigned char)*in);
    else if (cp > 0xFF)
        snprintf(err, errcap, "\"%.*s\" (U+%04X) is not in Latin-1", (int)len, in, cp);
    else
        snprintf(err, errcap, "value longer than %zu bytes", cap - 1);
    return -1;
}

/* Reads one decimal or 0x number with an optional sign; min and max are themselves allowed. out is
   written only on success. */
int value_integer(const char *raw, int64_t min, int64_t max, int64_t *out, char *err, size_t cap) {
    const char *s;
    size_t n;
    trim(raw, &s, &n);
    char buf[32];
    /* buf takes at most 31 characters and the NUL; longer text is refused instead of being cut to
       a different number. */
    if (n == 0 || n >= sizeof buf) {
        snprintf(err, cap, n == 0 ? "a number is missing" : "\"%.*s\" is not a number", (int)n, s);
        return -1;
    }
    memcpy(buf, s, n);
    buf[n] = '\0';
    /* The comparison is worth 1 when a sign stands first, so digits starts after it: "-0x10" is
       seen as hex and becomes -16. */
    const char *digits = buf + (buf[0] == '-' || buf[0] == '+');
    int hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    char *end;
    errno = 0;
    /* The base is chosen here and not left to strtoll's base 0, which would read "010" as octal 8;
       here it is ten. */
    long long v = strtoll(buf, &end, hex ? 16 : 10);
    /* strtoll takes blanks and converts nothing from a lone sign, so the character after the sign
       must be a digit, and end must have reached the NUL. */
    if (!isdigit((unsigned char)digits[0]) || *end != '\0' || (hex && digits[2] == '\0')) {
        snprintf(err, cap, "\"%s\" is not a number", buf);
        return -1;
    }
    /* On overflow strtoll returns the nearest limit of long long, which could lie within min and
       max; errno tells the two apart, which is why it is cleared before the call. */
    if (errno == ERANGE || v < min || v > max) {
        snprintf(err, cap, "%s is out of range %lld..%lld", buf, (long long)min, (long long)max);
        return -1;
    }
    *out = v;
    return 0;
}

/* Returns 0 for exactly want numbers, -1 when a word is no number in range, with value_integer's
   reason in err, and -2 when the count is wrong. After a failure out may hold the numbers read so
   far. */
int value_numbers(const char *raw, int want, int32_t *out, char *err, size_t cap) {
    char buf[256];
    snprintf(buf, sizeof buf, "%s", raw);
    char *save = NULL;
    int n = 0, extra = 0;
    for (char *w = strtok_r(buf, " \t", &save); w != NULL; w = strtok_r(NULL, " \t", &save)) {
        int64_t v;
        /* Stops before a surplus word could be written past the end of out. */
        if (n == want) {
            extra = 1;
            break;
        }
        /* Signed and unsigned spellings of the same 32 bits are both taken: 4294967295 and -1 are
           each stored as -1. */
        if (value_integer(w, INT32_MIN, UINT32_MAX, &v, err, cap) != 0)
            return -1;
        out[n++] = (int32_t)(uint32_t)v;
    }
    if (n == want && !extra)
        return 0;
    snprintf(err, cap, "takes %s",
             want == 1   ? "one number"
             : want == 3 ? "three numbers"
                         : "numbers");
    return -2;
}

/* Takes "now", or "now" with a sign, a count and an optional unit: "now-2h" is the present less 2
   * 3600 = 7200 seconds. It returns -1 without a message, so that date_seconds can go on to the
   other forms. */
int value_relative_time(const char *raw, int64_t *out) {
    const char *s;
    size_t n;
    trim(raw, &s, &n);
    if (n < 3 || strncmp(s, "now", 3) != 0)
        return -1;
    int64_t t = (int64_t)time(NULL);
    if (n == 3) {
        *out = t;
        return 0;
    }
    if (s[3] != '-' && s[3] != '+')
        return -1;
    int64_t v = 0;
    size_t i = 4;
    /* The bound keeps v below 10^12, so even times 86400 it stays far inside 64 bits. Digits left
       over when the loop stops are no unit and make the value fail below. */
    for (; i < n && isdigit((unsigned char)s[i]) && v < 100000000000LL; i++)
        v = v * 10 + (s[i] - '0');
    if (i == 4)
        return -1;
    int64_t unit = 1;
    if (i + 1 == n) {
        /* units and scale run in step: the letter's position picks its number of seconds. */
        const char *units = "smhd";
        const int64_t scale[] = {1, 60, 3600, 86400};
        const char *u = strchr(units, s[i]);
        /* strchr also finds the closing NUL of units, whose position would lie past the end of
           scale. */
        if (u == NULL || s[i] == '\0')
            return -1;
        unit = scale[u - units];
        i++;
    }
    if (i != n)
        return -1;
    *out = s[3] == '-' ? t - v * unit : t + v * unit;
    return 0;
}

/* month must be 1 to 12, as it indexes the table. February has 29 days in 2000 but 28 in 1900,
   which 100 divides and 400 does not. */
int value_days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

/* "YYYY-MM-DD HH:MM[:SS]": 1 when raw has that form and a real date, 0 when
 * it has another form, -1 when it has the form but no such date. */
static int readable_date(const char *raw, struct tm *tm) {
    const char *s;
    size_t n;
    trim(raw, &s, &n);
    char buf[40];
    if (n >= sizeof buf)
        return 0;
    memcpy(buf, s, n);
    buf[n] = '\0';
    int y, mo, d, h, mi, sec = 0, used = 0;
    /* %n stores how many characters were used and does not count towards the 5, so the text after
       the minutes can be checked. */
    if (sscanf(buf, "%4d-%2d-%2d %2d:%2d%n", &y, &mo, &d, &h, &mi, &used) != 5)
        return 0;
    if (buf[used] == ':') {
        int more = 0;
        if (sscanf(buf + used, ":%2d%n", &sec, &more) != 1)
            return 0;
        used += more;
    }
    if (buf[used] != '\0')
        return 0;
    /* The month is tested before value_days_in_month indexes by it. The tests below zero are
       needed because %2d also reads a signed number such as "-5". */
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > value_days_in_month(y, mo) || h > 23 ||
        mi > 59 || sec > 59 || h < 0 || mi < 0 || sec < 0)
        return -1;
    memset(tm, 0, sizeof *tm);
    tm->tm_year = y - 1900;
    tm->tm_mon = mo - 1;
    tm->tm_mday = d;
    tm->tm_hour = h;
    tm->tm_min = mi;
    tm->tm_sec = sec;
    /* -1 leaves it to mktime to find out whether summer time holds on that date. */
    tm->tm_isdst = -1;
    return 1;
}

/* Seconds since 1970 from any of the three forms. */
static int date_seconds(const char *raw, int64_t *out, struct tm *tm, int *readable, char *err,
                        size_t cap) {
    *readable = 0;
    /* The order matters for the messages: a value in date form with an impossible day fails as
       such, and only text in neither form is tried as a number. */
    if (value_relative_time(raw, out) == 0)
        return 0;
    int r = readable_date(raw, tm);
    if (r < 0) {
        snprintf(err, cap, "no such date");
        return -1;
    }
    if (r > 0) {
        *readable = 1;
        /* mktime normalises the struct it is given, so it works on a copy and the caller's tm
           keeps the date as written. */
        struct tm copy = *tm;
        /* -1 is also a time (a second before 1970 UTC); mktime fills in the
         * weekday only when it succeeds. */
        copy.tm_wday = -1;
        time_t t = mktime(&copy);
        if (t == (time_t)-1 && copy.tm_wday == -1) {
            snprintf(err, cap, "date does not fit in 32 bits (1901..2038)");
            return -1;
        }
        *out = (int64_t)t;
        return 0;
    }
    if (value_integer(raw, INT32_MIN, INT32_MAX, out, err, cap) != 0) {
        snprintf(err, cap, "not a date: use YYYY-MM-DD HH:MM[:SS], now[-N[smhd]] or seconds");
        return -1;
    }
    return 0;
}

/* Plain seconds are already within 32 bits, but the other forms may not be: "now+100000d" adds
   8640000000 seconds, more than an int32_t holds. */
int value_call_date(const char *raw, int32_t *out, char *err, size_t cap) {
    int64_t t;
    struct tm tm;
    int readable;
    if (date_seconds(raw, &t, &tm, &readable, err, cap) != 0)
        return -1;
    if (t < INT32_MIN || t > INT32_MAX) {
        snprintf(err, cap, "date does not fit in 32 bits (1901..2038)");
        return -1;
    }
    *out = (int32_t)t;
    return 0;
}

/* A written date is stored as it stands, whatever time_t can hold: the
 * message keeps only its local fields. */
int value_tam_date(const char *raw, unsigned char *out, char *err, size_t cap) {
    struct tm tm;
    int r = readable_date(raw, &tm);
    if (r < 0) {
        snprintf(err, cap, "no such date");
        return -1;
    }
    if (r == 0) {
        int64_t t;
        int readable;
        /* Only relative times and plain seconds get this far, so tm is still unset and localtime_r
           fills it. */
        if (date_seconds(raw, &t, &tm, &readable, err, cap) != 0)
            return -1;
        time_t tt = (time_t)t;
        /* The cast back shows whether a narrower time_t lost bits. */
        if ((int64_t)tt != t || localtime_r(&tt, &tm) == NULL) {
            snprintf(err, cap, "date out of range");
            return -1;
        }
    }
    /* Five bytes, with the seconds dropped and the century too: 2024-03-05 14:07 becomes 5, 3, 24,
       14, 7, as tm_year is 124. */
    out[0] = (uint8_t)tm.tm_mday;
    out[1] = (uint8_t)(tm.tm_mon + 1);
    out[2] = (uint8_t)(tm.tm_year % 100);
    out[3] = (uint8_t)tm.tm_hour;
    out[4] = (uint8_t)tm.tm_min;
    return 0;
}

/* record must be of the struct that f's table describes. A value that is refused leaves the field
   as it was, because each kind is converted before anything is copied. */
int field_set(const Field *f, void *record, const char *value, char *err, size_t cap) {
    unsigned char *dst = (unsigned char *)record + f->offset;
    switch (f->kind) {
    case FIELD_UINT: {
        int64_t v;
        int64_t max = f->size == 1 ? 0xff : f->size == 2 ? 0xffff : 0xffffffffLL;
        /* A 32-bit field also takes the signed value a script sees. */
        int64_t min = f->size == 4 ? INT32_MIN : 0;
        if (value_integer(value, min, max, &v, err, cap) != 0)
            return -1;
        uint8_t b = (uint8_t)v;
        uint16_t h = (uint16_t)v;
        uint32_t w = (uint32_t)v;
        /* The value is first narrowed to an integer of the field's own width, so the copied bytes
           are right in either byte order; copying the front of the 64-bit v would not be on a
           big-endian machine. */
        memcpy(dst, f->size == 1 ? (void *)&b : f->size == 2 ? (void *)&h : (void *)&w, f->size);
        return 0;
    }
    case FIELD_TEXT: {
        char buf[1024];
        size_t len;
        if (value_decode(value, buf, sizeof buf, &len, err, cap) != 0)
            return -1;
        /* A text that fills its whole field is kept without a NUL, as the
         * device may hold it; readers never go past the field. */
        if (len > f->size) {
            snprintf(err, cap, "%zu bytes, at most %zu fit", len, f->size);
            return -1;
        }
        /* Clears what a longer earlier text would leave behind the new one. */
        memset(dst, 0, f->size);
        memcpy(dst, buf, len);
        return 0;
    }
    case FIELD_CALL_DATE: {
        int32_t t;
        if (value_call_date(value, &t, err, cap) != 0)
            return -1;
        memcpy(dst, &t, sizeof t);
        return 0;
    }
    case FIELD_TAM_DATE:
        return value_tam_date(value, dst, err, cap);
    }
    return -1;
}
