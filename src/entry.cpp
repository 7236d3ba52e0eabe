extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "calllist/calllist.h"
#include "callloglua.h"
#include "module/phonebook_shm.h"
#include "module/plugin.h"
#include "module/ports.h"

namespace {

using namespace callloglua;

// In the order the device's module registers them: luaL_register stores
// them in this order, which a script iterating callloglua with pairs may see.
const luaL_Reg kFunctions[] = {
    {"GetOldestIndex", GetOldestIndex},
    {"GetNewestIndex", GetNewestIndex},
    {"GetNumCalls", GetNumCalls},
    {"GetNumCallsToday", GetNumCallsToday},
    {"GetAll", GetAll},
    {"GetAllSince", GetAllSince},
    {"GetFirstN", GetFirstN},
    {"ClearList", ClearList},
    {"ClearListByType", ClearListByType},
    {"GetActive", GetActive},
    {"SetActive", SetActive},
    {"GetTamCalls", pGetTamCalls},
    {"GetTamCallsRange", pGetTamCallsRange},
    {"DeleteTamCall", pDeleteTamCall},
    {"SetFlagOnTamCall", pSetFlagOnTamCall},
    {"Port2IntNumber", Port2IntNumber},
    {"ClearTam", pClearTam},
    {"GetRange", GetRange},
    {nullptr, nullptr},
};

} // namespace

/*
 * Module entry. Binds the phonebook plug-in and attaches the phonebook
 * segment, then registers the table callloglua and returns it. Without the
 * segment nothing is registered and the result is nil (so require yields
 * true and no global callloglua exists).
 */
extern "C" int luaopen_libcallloglua(lua_State *L) {
    phonebook_plugin_bind();
    if (!phonebook_shm_attach()) {
        lua_pushnil(L);
        return 1;
    }
    luaL_register(L, "callloglua", kFunctions);
    return 1;
}
