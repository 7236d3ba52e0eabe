// Field helpers shared by the call-list and the message tables: each pushes
// one value and stores it into the table just below it.
#ifndef CALLLOGLUA_FIELDS_H
#define CALLLOGLUA_FIELDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" {
#include <lua.h>
}

namespace callloglua {

// Length of a text field: up to its NUL, never past its span.
inline size_t span_length(const char *text, size_t span) {
    const void *nul = memchr(text, '\0', span);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : span;
}
// Copies a text field, NUL-terminated, into out (span + 1 bytes); returns
// its length.
size_t copy_text(char *out, const char *text, size_t span);

// Inline: a table takes up to fifteen of them.
// A text field's bytes up to the NUL (or the whole span when it has none).
inline void set_string_field(lua_State *L, const char *key, const char *text, size_t span) {
    lua_pushlstring(L, text, span_length(text, span));
    lua_setfield(L, -2, key);
}

// Text of a known length.
inline void set_lstring_field(lua_State *L, const char *key, const char *text, size_t length) {
    lua_pushlstring(L, text, length);
    lua_setfield(L, -2, key);
}

inline void set_integer_field(lua_State *L, const char *key, int32_t value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

inline void set_boolean_field(lua_State *L, const char *key, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

inline void set_nil_field(lua_State *L, const char *key) {
    lua_pushnil(L);
    lua_setfield(L, -2, key);
}

#define CALLLOGLUA_SET_TEXT(L, key, record, field)                                                 \
    ::callloglua::set_string_field((L), (key), (record).field, sizeof((record).field))

constexpr size_t kDurationText = 9; // "%d:%02d", at most 8 characters
constexpr size_t kDateText = 15;    // "%02d.%02d.%02d %02d:%02d", at most 14

// The display texts, exactly as snprintf with those formats writes them into
// buffers of these sizes, cut included; each returns the text's length.
// Hours and minutes of a length in seconds; a started minute counts in full.
size_t format_duration(uint32_t seconds, char (&out)[kDurationText]);
// Day, month, two-digit year, hour, minute.
size_t format_date(int day, int month, int year, int hour, int minute, char (&out)[kDateText]);

} // namespace callloglua

#endif
