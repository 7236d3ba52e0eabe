/*
 * Fills an array with a call's integer arguments.
 */
#include "module/lua_args.h"

namespace callloglua {

void check_int32_args(lua_State *L, int32_t *out, int required, int total, const int32_t *absent) {
    // absent is indexed even for optional arguments the script passed.
    for (int i = 0; i < total; ++i)
        out[i] = i < required ? check_int32(L, i + 1) : opt_int32(L, i + 1, absent[i - required]);
}

} // namespace callloglua
