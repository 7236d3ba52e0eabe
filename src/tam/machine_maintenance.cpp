extern "C" {
#include <lua.h>
}

#include "calllist/ring.h"
#include "calllog.h"
#include "callloglua.h"
#include "module/lua_args.h"
#include "tam/exchange.h"

using namespace callloglua;

namespace {

// What the functions take when the script leaves an argument out: any
// machine, any message, flag 0.
constexpr int32_t kMaintenanceDefaults[] = {-1, -1, 0};

} // namespace

/*
 * ClearTam([tam]): clears answering machine tam (default -1).
 * Returns the exchange result: the service's, or 1 when it failed.
 */
extern "C" int pClearTam(lua_State *L) {
    ring_refuse_under_lock(L, "ClearTam");
    int32_t tam;
    check_int32_args(L, &tam, 0, 1, kMaintenanceDefaults);
    push_int32(L, tam_exchange(L, TAM_MSG_CLEAR, tam, TAM_MSG_CLEAR_DONE, nullptr, nullptr, 0));
    return 1;
}

/*
 * DeleteTamCall([tam [, index]]): deletes message index (default -1) of
 * answering machine tam (default -1). Returns the service's result.
 */
extern "C" int pDeleteTamCall(lua_State *L) {
    ring_refuse_under_lock(L, "DeleteTamCall");
    int32_t args[2];
    check_int32_args(L, args, 0, 2, kMaintenanceDefaults);
    push_int32(L, tam_delete_tam_call(args[0], args[1]));
    return 1;
}

/*
 * SetFlagOnTamCall([tam [, index [, flag]]]): sets flag (default 0) on
 * message index (default -1) of answering machine tam (default -1).
 * Returns the service's result.
 */
extern "C" int pSetFlagOnTamCall(lua_State *L) {
    ring_refuse_under_lock(L, "SetFlagOnTamCall");
    int32_t args[3];
    check_int32_args(L, args, 0, 3, kMaintenanceDefaults);
    push_int32(L, tam_set_flag_on_tam_call(args[0], args[1], args[2]));
    return 1;
}
