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

// Length of a text field: up to its NUL, never past its span. Shaped for
// speed where it runs, as every text of every table is measured under the
// lock: the device's C library has a plain byte loop behind memchr's call
// and set-up, so there the loop is the module's own, in line (GetAll(7) over
// a full ring measures 2,800 texts: the loop took 2 % fewer of the device
// build's own instructions a query than memchr, in no more bytes); the
// host's memchr is faster than any loop of ours on its short texts.
#if defined(__mips__)
__attribute__((always_inline)) inline size_t span_length(const char *text, size_t span) {
    size_t n = 0;
    while (n < span && text[n] != '\0')
        ++n;
    return n;
}
#else
inline size_t span_length(const char *text, size_t span) {
    const void *nul = memchr(text, '\0', span);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : span;
}
#endif
// A record's text field as a C string in out (span + 1 bytes); returns its
// length.
size_t copy_field(char *out, const char *text, size_t span);

// Pushes the keys of a record table: names, each ended by a NUL, the list
// by an empty name. Returns the stack index of the first.
int push_keys(lua_State *L, const char *names);

// The setters store into the table on top of the stack under the key at
// stack index key. Forced in line: a table takes up to fifteen of them, and
// the size build kept them out of line, where their calls cost GetAll(7)
// over a full ring 2 % more of the device build's own instructions a query
// (1,200 bytes more code in the first segment, 4 more of xz -9).

// A text field's bytes up to the NUL (or the whole span when it has none).
__attribute__((always_inline)) inline void set_string_field(lua_State *L, int key, const char *text,
                                                            size_t span) {
    lua_pushvalue(L, key);
    lua_pushlstring(L, text, span_length(text, span));
    lua_rawset(L, -3);
}

// Text of a known length.
__attribute__((always_inline)) inline void set_lstring_field(lua_State *L, int key,
                                                             const char *text, size_t length) {
    lua_pushvalue(L, key);
    lua_pushlstring(L, text, length);
    lua_rawset(L, -3);
}

__attribute__((always_inline)) inline void set_integer_field(lua_State *L, int key, int32_t value) {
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
