// Reading arguments and pushing integers as the device's 32-bit Lua sees them.
#ifndef CALLLOGLUA_LUA_ARGS_H
#define CALLLOGLUA_LUA_ARGS_H

#include <stdint.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace callloglua {

// A Lua number as the device's Lua turns it into its 32-bit lua_Integer: a
// plain cast, which its FPU truncates toward zero, giving 2147483647 for any
// number whose truncation does not fit (either sign) and for NaN. Done here
// by hand so that every host gives the device's values; comparing before a
// 32-bit cast also keeps libgcc's 64-bit conversion out of the device build.
constexpr int32_t device_int32(lua_Number n) {
    return n > -2147483649.0 && n < 2147483648.0 ? static_cast<int32_t>(n) : INT32_MAX;
}

// luaL_checkinteger as on the device: the same argument error for a value
// that is not a number, a numeric string taken as its number.
inline int32_t check_int32(lua_State *L, int arg) {
    return device_int32(luaL_checknumber(L, arg));
}

// An optional trailing argument: read only when the script passed it.
inline int32_t opt_int32(lua_State *L, int arg, int32_t absent) {
    return lua_gettop(L) >= arg ? check_int32(L, arg) : absent;
}

// Arguments 1 to total as integers into out: the first required ones
// always, each later one only when the script passed it, else absent[i -
// required]. Read in order, so the first bad argument is the one reported.
// Shaped for size: the one loop that every function with more than one
// integer argument shares (with the queries' table of argument positions,
// 576 bytes of the device module's first segment, which then fits 4 pages).
void check_int32_args(lua_State *L, int32_t *out, int required, int total, const int32_t *absent);

inline void push_int32(lua_State *L, int32_t v) {
    lua_pushinteger(L, v);
}

} // namespace callloglua

#endif
