// The Lua table fields that the call-list and the message tables are made
// of: each setter pushes one value and stores it into the table just below
// it; and the record's text fields, read within their spans.
#ifndef CALLLOGLUA_TABLE_FIELDS_H
#define CALLLOGLUA_TABLE_FIELDS_H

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
// A record's text field as a C string in out (span + 1 bytes); returns its
// length.
size_t copy_field(char *out, const char *text, size_t span);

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

} // namespace callloglua

#endif
