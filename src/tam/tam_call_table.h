// One answering-machine message as a Lua table.
#ifndef CALLLOGLUA_TAM_CALL_TABLE_H
#define CALLLOGLUA_TAM_CALL_TABLE_H

extern "C" {
#include <lua.h>
}

#include "records.h"

namespace callloglua {

// Pushes one new table: tam, index, duration, date, name and inBook (from
// the call list or the phonebook), number, called_pty, path, new.
void push_tam_call(lua_State *L, const TamCall &call);

} // namespace callloglua

#endif
