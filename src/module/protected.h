// Work that may raise a Lua error while the caller holds what an error must
// not skip (the call-log lock, a descriptor, a name from the plug-in). The
// body and its arguments are pushed first, before the caller takes it, so
// that nothing can raise between taking and releasing it but the body,
// which runs in a protected call; the caller releases, then passes an error
// of the body on.
#ifndef CALLLOGLUA_PROTECTED_H
#define CALLLOGLUA_PROTECTED_H

extern "C" {
#include <lua.h>
}

namespace callloglua {

// Pushes body, then its arguments: the value at index value (none when
// value is 0) and ctx as a light userdata, so that the body finds the value
// at index 1 and ctx at the index after it. Returns the number of arguments.
// Inline: at each call the value's index is a constant, so what is left is
// the pushes the call site wrote by hand before.
inline int protected_push(lua_State *L, lua_CFunction body, int value, void *ctx) {
    lua_pushcfunction(L, body);
    if (value != 0)
        lua_pushvalue(L, value < 0 ? value - 1 : value); // the body sits above it now
    lua_pushlightuserdata(L, ctx);
    return value != 0 ? 2 : 1;
}

// Runs what protected_push pushed; its status.
inline int protected_run(lua_State *L, int nargs, int nresults) {
    return lua_pcall(L, nargs, nresults, 0);
}

// After the caller has released what it holds: passes the body's error on.
inline void protected_rethrow(lua_State *L, int status) {
    if (status != 0)
        lua_error(L);
}

} // namespace callloglua

#endif
