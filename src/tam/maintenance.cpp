extern "C" {
#include <lua.h>
}

#include "calllist/ring.h"
#include "calllog.h"
#include "callloglua.h"
#include "module/lua_args.h"
#include "tam/exchange.h"

using namespace callloglua;

/*
 * ClearTam([tam]): clears answering machine tam (default -1).
 * Returns the exchange result: the service's, or 1 when it failed.
 */
extern "C" int pClearTam(lua_State *L) {
    ring_refuse_under_lock(L, "ClearTam");
    const int32_t tam = opt_int32(L, 1, -1);
    push_int32(L, tam_exchange(L, TAM_MSG_CLEAR, tam, TAM_MSG_CLEAR_DONE, nullptr, nullptr));
    return 1;
}

/*
 * DeleteTamCall([tam [, index]]): deletes message index (default -1) of
 * answering machine tam (default -1). Returns the service's result.
 */
extern "C" int pDeleteTamCall(lua_State *L) {
    ring_refuse_under_lock(L, "DeleteTamCall");
    const int32_t tam = opt_int32(L, 1, -1);
    const int32_t index = opt_int32(L, 2, -1);
    push_int32(L, tam_delete_tam_call(tam, index));
    return 1;
}

/*
 * SetFlagOnTamCall([tam [, index [, flag]]]): sets flag (default 0) on
 * message index (default -1) of answering machine tam (default -1).
 * Returns the service's result.
 */
extern "C" int pSetFlagOnTamCall(lua_State *L) {
    ring_refuse_under_lock(L, "SetFlagOnTamCall");
    const int32_t tam = opt_int32(L, 1, -1);
    const int32_t index = opt_int32(L, 2, -1);
    const int32_t flag = opt_int32(L, 3, 0);
    push_int32(L, tam_set_flag_on_tam_call(tam, index, flag));
    return 1;
}
