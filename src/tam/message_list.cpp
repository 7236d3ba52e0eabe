extern "C" {
#include <lua.h>
}

#include "calllist/ring.h"
#include "callloglua.h"
#include "module/lua_args.h"
#include "tam/exchange.h"
#include "tam/message_table.h"

namespace callloglua {
namespace {

// The messages to convert: skip passed over first, then at most count of
// them (a negative count: no limit). The exchange always runs to its end.
struct Window {
    int32_t skip;
    int32_t count;
    int next;
};

// Where the visit finds the message keys: pushed after the result, and
// handed to the exchange with it.
constexpr int kKeys = 2;

void store_message(lua_State *L, int result, const TamCall &call, void *ctx) {
    Window &w = *static_cast<Window *>(ctx);
    if (w.skip > 0) {
        --w.skip;
        return;
    }
    if (w.count == 0)
        return;
    if (w.count > 0)
        --w.count;
    add_tam_call(L, kKeys, call, result, w.next++);
}

// Any machine, no messages passed over, no limit.
constexpr int32_t kListDefaults[] = {-1, 0, -1};

int list_messages(lua_State *L, int32_t tam, int32_t skip, int32_t count) {
    Window w = {skip < 0 ? 0 : skip, count, 1};
    lua_createtable(L, 0, 0);
    const int result = lua_gettop(L);
    push_message_keys(L);
    const int values = lua_gettop(L) - result + 1; // the result and the keys
    const int32_t outcome =
        tam_exchange(L, TAM_MSG_GET_CALLS, tam, TAM_MSG_CALLS_END, store_message, &w, values);
    lua_settop(L, result);
    push_int32(L, outcome);
    return 2;
}

} // namespace
} // namespace callloglua

using namespace callloglua;

/*
 * GetTamCalls([tam]): the messages of answering machine tam (-1: as the
 * service takes it), in the order the service sends them.
 * Returns the array of message tables and the exchange result (1: failed).
 */
extern "C" int pGetTamCalls(lua_State *L) {
    ring_refuse_under_lock(L, "GetTamCalls");
    int32_t tam;
    check_int32_args(L, &tam, 0, 1, kListDefaults);
    return list_messages(L, tam, 0, -1);
}

/*
 * GetTamCallsRange([tam [, skip [, count]]]): as GetTamCalls, but passes
 * over the first skip messages (default 0) and returns at most count of the
 * rest (default -1, no limit). Messages outside the window get no name.
 * Returns the array of message tables and the exchange result.
 */
extern "C" int pGetTamCallsRange(lua_State *L) {
    ring_refuse_under_lock(L, "GetTamCallsRange");
    int32_t args[3];
    check_int32_args(L, args, 0, 3, kListDefaults);
    return list_messages(L, args[0], args[1], args[2]);
}
