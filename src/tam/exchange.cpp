#include "tam/exchange.h"

#include <string.h>
#include <unistd.h>

#include "calllog.h"
#include "module/protected.h"

namespace callloglua {
namespace {

struct Exchange {
    int fd;
    int32_t request;
    int32_t tam;
    int32_t final_type;
    TamCallVisit visit;
    void *ctx;
    int nvalues;
    int32_t result;
    TamMessage msg; // request, then each reply in turn
};

// Send and receive on an open descriptor; the caller closes it. result: the
// stack index of the caller's result, for the visit.
int32_t converse(lua_State *L, Exchange &x, int result) {
    // The bytes after tam mean nothing to the service; zeros leak nothing.
    memset(&x.msg, 0, sizeof x.msg);
    x.msg.type = x.request;
    x.msg.body.tam = x.tam;
    if (call_log_send_tam_msg(x.fd, &x.msg) < 0)
        return kExchangeFailed;
    for (;;) {
        if (call_log_recv_msg_from_tam(x.fd, &x.msg) < 0)
            return kExchangeFailed;
        if (x.visit && x.msg.type == TAM_MSG_CALL)
            x.visit(L, result, x.msg.body.call, x.ctx);
        if (x.msg.type == x.final_type)
            return x.msg.body.result;
    }
}

// Protected body: (the caller's top nvalues values, exchange).
int converse_protected(lua_State *L) {
    Exchange &x = *static_cast<Exchange *>(lua_touserdata(L, -1));
    lua_settop(L, x.nvalues);
    x.result = converse(L, x, 1);
    return 0;
}

} // namespace

int32_t tam_exchange(lua_State *L, int32_t request, int32_t tam, int32_t final_type,
                     TamCallVisit visit, void *ctx, int nvalues) {
    Exchange x;
    x.request = request;
    x.tam = tam;
    x.final_type = final_type;
    x.visit = visit;
    x.ctx = ctx;
    x.nvalues = nvalues;
    x.result = kExchangeFailed;
    if (!visit) {
        x.fd = call_log_open_tam();
        if (x.fd < 0)
            return kExchangeFailed;
        x.result = converse(L, x, 0);
        close(x.fd);
        return x.result;
    }
    const int nargs = protected_push(L, converse_protected, nvalues, &x);
    x.fd = call_log_open_tam();
    if (x.fd < 0) {
        lua_pop(L, nargs + 1);
        return kExchangeFailed;
    }
    const int status = protected_run(L, nargs, 0);
    close(x.fd);
    protected_rethrow(L, status);
    return x.result;
}

} // namespace callloglua
