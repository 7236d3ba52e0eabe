// The list and clear exchanges with the answering-machine service.
#ifndef CALLLOGLUA_TAM_EXCHANGE_H
#define CALLLOGLUA_TAM_EXCHANGE_H

#include <stdint.h>

extern "C" {
#include <lua.h>
}

#include "records.h"

namespace callloglua {

// Outcome of an exchange whose open, send or receive failed.
constexpr int32_t kExchangeFailed = 1;

// Called for each TAM_MSG_CALL reply, straight out of the receive buffer.
// The caller's top nvalues values when it started the exchange are at
// stack indices 1..nvalues; result is 1, the caller's result. May raise Lua
// errors; must leave the stack as it found it.
typedef void (*TamCallVisit)(lua_State *L, int result, const TamCall &call, void *ctx);

// One exchange on a descriptor of its own: sends request with tam and
// receives until a reply of final_type arrives; replies of other types are
// passed over. With a visit, TAM_MSG_CALL replies are handed to it inside a
// protected call, so the descriptor is closed before any error of it goes
// on to the caller. Without one, no Lua function is called. Returns the
// final reply's result, or kExchangeFailed.
int32_t tam_exchange(lua_State *L, int32_t request, int32_t tam, int32_t final_type,
                     TamCallVisit visit, void *ctx, int nvalues);

} // namespace callloglua

#endif
