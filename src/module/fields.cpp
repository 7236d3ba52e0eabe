#include "module/fields.h"

#include <stdio.h>
#include <string.h>

namespace callloglua {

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

void format_duration(uint32_t seconds, char (&out)[kDurationText]) {
    // 64-bit so that a count near 2^32 does not wrap to a few seconds.
    uint64_t s = seconds;
    if (s != 0)
        s = (s / 60 + 1) * 60;
    const uint64_t hours = s / 3600;
    const uint64_t minutes = (s - hours * 3600) / 60;
    if (snprintf(out, sizeof out, "%d:%02d", static_cast<int>(hours), static_cast<int>(minutes)) <
        0)
        out[0] = '\0';
}

void format_date(int day, int month, int year, int hour, int minute, char (&out)[kDateText]) {
    if (snprintf(out, sizeof out, "%02d.%02d.%02d %02d:%02d", day, month, year, hour, minute) < 0)
        out[0] = '\0';
}

} // namespace callloglua
