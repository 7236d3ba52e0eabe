// One answering-machine message as a Lua table.
#ifndef CALLLOGLUA_TAM_MESSAGE_TABLE_H
#define CALLLOGLUA_TAM_MESSAGE_TABLE_H

extern "C" {
#include <lua.h>
}

#include "records.h"

namespace callloglua {

// Pushes the keys of a message table, once per list; returns the stack
// index of the first, for add_tam_call.
int push_message_keys(lua_State *L);

// Stores one new table at index n of the array at stack index result, with
// the keys that push_message_keys pushed at index keys: tam, index,
// duration, date, name and inBook (from the call list or the phonebook),
// number, called_pty, path, new. Leaves the stack as it was.
void add_tam_call(lua_State *L, int keys, const TamCall &call, int result, int n);

} // namespace callloglua

#endif
