// The Lua table fields that the call-list and the message tables are made
// of, and the record's text fields, read within their spans.
//
// Shaped for speed (every field of every table is stored while the call-log
// lock is held): a query pushes its tables' key strings once, and each
// setter stores one value under the key at a stack index with lua_rawset,
// where lua_setfield would look the key's string up again for every field.
// A new table has no metatable, so the raw store is what lua_setfield does.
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

// Pushes the keys of a record table: names, each ended by a NUL, the list
// by an empty name. Returns the stack index of the first.
int push_keys(lua_State *L, const char *names);

// The setters store into the table on top of the stack under the key at
// stack index key. Inline: a table takes up to fifteen of them.

// A text field's bytes up to the NUL (or the whole span when it has none).
inline void set_string_field(lua_State *L, int key, const char *text, size_t span) {
    lua_pushvalue(L, key);
    lua_pushlstring(L, text, span_length(text, span));
    lua_rawset(L, -3);
}

// Text of a known length.
inline void set_lstring_field(lua_State *L, int key, const char *text, size_t length) {
    lua_pushvalue(L, key);
    lua_pushlstring(L, text, length);
    lua_rawset(L, -3);
}

inline void set_integer_field(lua_State *L, int key, int32_t value) {
    lua_pushvalue(L, key);
    lua_pushinteger(L, value);
    lua_rawset(L, -3);
}

inline void set_boolean_field(lua_State *L, int key, bool value) {
    lua_pushvalue(L, key);
    lua_pushboolean(L, value ? 1 : 0);
    lua_rawset(L, -3);
}

#define CALLLOGLUA_SET_TEXT(L, key, record, field)                                                 \
    ::callloglua::set_string_field((L), (key), (record).field, sizeof((record).field))

} // namespace callloglua

#endif
