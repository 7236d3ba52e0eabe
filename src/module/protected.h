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

// Pushes body, then its arguments: copies of the top nvalues values and ctx
// as a light userdata, so that the body finds the values at 1..nvalues and
// ctx after them. Returns the number of arguments. Inline: at each call but
// the exchange's, nvalues is a constant and the loop goes.
__attribute__((always_inline)) inline int protected_push(lua_State *L, lua_CFunction body,
                                                         int nvalues, void *ctx) {
    lua_pushcfunction(L, body);
    for (int i = 0; i < nvalues; ++i)
        lua_pushvalue(L, -1 - nvalues); // the next one, below the copies and the body
    lua_pushlightuserdata(L, ctx);
    return nvalues + 1;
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
