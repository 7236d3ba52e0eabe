// The call list's Lua functions.
#ifndef CALLLOGLUA_CALLLIST_H
#define CALLLOGLUA_CALLLIST_H

extern "C" {
#include <lua.h>
}

#include "records.h"

namespace callloglua {

// Queries: arrays of entry tables, newest first, and the firstsave value.
int GetAll(lua_State *L);
int GetAllSince(lua_State *L);
int GetFirstN(lua_State *L);
int GetRange(lua_State *L);

// Counters and positions.
int GetOldestIndex(lua_State *L);
int GetNewestIndex(lua_State *L);
int GetNumCalls(lua_State *L);
int GetNumCallsToday(lua_State *L);

// List maintenance and port numbers.
int ClearList(lua_State *L);
int ClearListByType(lua_State *L);
int GetActive(lua_State *L);
int SetActive(lua_State *L);

// Pushes the keys of an entry table, once per query; returns the stack index
// of the first, for push_call_log_entry.
int push_entry_keys(lua_State *L);

// Pushes one entry (at ring position pos) as a new table, with the keys
// that push_entry_keys pushed at index keys; "inBook" only when
// with_in_book is 1. The caller holds the lock.
void push_call_log_entry(lua_State *L, int keys, const CallLogEntry &entry, int pos,
                         int with_in_book);

} // namespace callloglua

#endif
