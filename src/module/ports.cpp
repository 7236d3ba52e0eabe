// The device's internal numbers for its ports.
#include "module/ports.h"

#include "module/lua_args.h"

namespace callloglua {

/*
 * Port2IntNumber(port) -> the device's internal number, or nothing
 */
int Port2IntNumber(lua_State *L) {
    const int32_t port = check_int32(L, 1);
    int32_t number;
    if (port >= 0 && port <= 3)
        number = port + 1;
    else if (port == 4)
        number = 50;
    else if (port >= 10 && port <= 29)
        number = port + 600;
    else if (port >= 40 && port <= 49)
        number = port + 560;
    else
        return 0;
    push_int32(L, number);
    return 1;
}

} // namespace callloglua
