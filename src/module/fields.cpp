#include "module/fields.h"

#include <string.h>

namespace callloglua {
namespace {

// Text written into a fixed buffer and cut as snprintf cuts it: characters
// beyond the last one that fits before the NUL are dropped.
struct TextOut {
    char *p;
    char *end; // the place of the NUL in a cut text
};

inline void put_char(TextOut &o, char c) {
    if (o.p < o.end)
        *o.p++ = c;
}

// v as "%d" (width 1) or "%02d" (width 2) would write it.
void put_decimal(TextOut &o, int32_t v, int width) {
    uint32_t magnitude = static_cast<uint32_t>(v);
    if (v < 0) {
        put_char(o, '-'); // the sign counts toward the width
        magnitude = 0u - magnitude;
        --width;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (int pad = n; pad < width; ++pad)
        put_char(o, '0');
    while (n > 0)
        put_char(o, digits[--n]);
}

} // namespace

size_t span_length(const char *text, size_t span) {
    const void *nul = memchr(text, '\0', span);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : span;
}

size_t copy_text(char *out, const char *text, size_t span) {
    const size_t length = span_length(text, span);
    memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

void set_string_field(lua_State *L, const char *key, const char *text, size_t span) {
    lua_pushlstring(L, text, span_length(text, span));
    lua_setfield(L, -2, key);
}

void set_lstring_field(lua_State *L, const char *key, const char *text, size_t length) {
    lua_pushlstring(L, text, length);
    lua_setfield(L, -2, key);
}

void set_integer_field(lua_State *L, const char *key, int32_t value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void set_boolean_field(lua_State *L, const char *key, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

void set_nil_field(lua_State *L, const char *key) {
    lua_pushnil(L);
    lua_setfield(L, -2, key);
}

size_t format_duration(uint32_t seconds, char (&out)[kDurationText]) {
    // Whole minutes, a started minute counted in full: at most 2^32 / 60 + 1,
    // so the arithmetic stays in 32 bits.
    const uint32_t minutes = seconds == 0 ? 0 : seconds / 60 + 1;
    TextOut o = {out, out + sizeof out - 1};
    put_decimal(o, static_cast<int32_t>(minutes / 60), 1);
    put_char(o, ':');
    put_decimal(o, static_cast<int32_t>(minutes % 60), 2);
    *o.p = '\0';
    return static_cast<size_t>(o.p - out);
}

size_t format_date(int day, int month, int year, int hour, int minute, char (&out)[kDateText]) {
    TextOut o = {out, out + sizeof out - 1};
    put_decimal(o, day, 2);
    put_char(o, '.');
    put_decimal(o, month, 2);
    put_char(o, '.');
    put_decimal(o, year, 2);
    put_char(o, ' ');
    put_decimal(o, hour, 2);
    put_char(o, ':');
    put_decimal(o, minute, 2);
    *o.p = '\0';
    return static_cast<size_t>(o.p - out);
}

} // namespace callloglua
