#include "module/protected.h"

namespace callloglua {

int protected_push(lua_State *L, lua_CFunction body, int value, void *ctx) {
    if (value < 0)
        value = lua_gettop(L) + value + 1; // before the push moves the top
    lua_pushcfunction(L, body);
    if (value != 0)
        lua_pushvalue(L, value);
    lua_pushlightuserdata(L, ctx);
    return value != 0 ? 2 : 1;
}

} // namespace callloglua
