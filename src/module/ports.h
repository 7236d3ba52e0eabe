// The device's internal number for a port, as scripts ask for it.
#ifndef CALLLOGLUA_PORTS_H
#define CALLLOGLUA_PORTS_H

extern "C" {
#include <lua.h>
}

namespace callloglua {

int Port2IntNumber(lua_State *L);

} // namespace callloglua

#endif
