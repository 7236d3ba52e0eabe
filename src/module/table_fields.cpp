#include "module/table_fields.h"

#include <string.h>

extern "C" {
#include <lauxlib.h>
}

namespace callloglua {

size_t copy_field(char *out, const char *text, size_t span) {
    const size_t length = span_length(text, span);
    memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

int push_keys(lua_State *L, const char *names) {
    const int first = lua_gettop(L) + 1;
    // The keys (at most 20), and as much room again to build above them.
    luaL_checkstack(L, 2 * LUA_MINSTACK, "record keys");
    for (size_t length; (length = strlen(names)) != 0; names += length + 1)
        lua_pushlstring(L, names, length);
    return first;
}

} // namespace callloglua
