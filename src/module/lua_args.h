// Reading arguments and pushing integers as the device's 32-bit Lua sees them.
#ifndef CALLLOGLUA_LUA_ARGS_H
#define CALLLOGLUA_LUA_ARGS_H

#include <stdint.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace callloglua {

// The device's lua_Integer is 32 bits wide: keep the low 32 bits of the
// number, truncated toward zero, on any host. luaL_checkinteger cannot do this
// on the device, where a number beyond 32 bits saturates instead of wrapping;
// the argument error is the same. Beyond 2^63 (and for NaN) the value is 0.
inline int32_t check_int32(lua_State *L, int arg) {
    const lua_Number n = luaL_checknumber(L, arg);
    if (!(n > -9223372036854775808.0 && n < 9223372036854775808.0))
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(n)));
}

// An optional trailing argument: read only when the script passed it.
inline int32_t opt_int32(lua_State *L, int arg, int32_t absent) {
    return lua_gettop(L) >= arg ? check_int32(L, arg) : absent;
}

inline void push_int32(lua_State *L, int32_t v) {
    lua_pushinteger(L, v);
}

} // namespace callloglua

#endif
