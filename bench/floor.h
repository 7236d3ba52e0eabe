// The floor of a case: the same Lua values as the module's result, built
// straight from prepared values with the same Lua API calls (same keys in the
// same order, same field count, same string lengths), without ring, filter
// or formatting.
#ifndef CALLLOGLUA_BENCH_FLOOR_H
#define CALLLOGLUA_BENCH_FLOOR_H

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace bench {

struct Value {
    int type; // LUA_TSTRING, LUA_TNUMBER or LUA_TBOOLEAN
    std::string text;
    lua_Integer integer;
};

struct Field {
    const char *key;
    int key_index; // in the keys the record was read with
    Value value;
};

typedef std::vector<Field> Record;

struct Prepared {
    int nargs; // read with luaL_checkinteger, as the module reads them
    bool has_array;
    const char *const *keys; // the records' keys, ending with a null
    std::vector<Record> records;
    std::vector<Value> extras; // the results after the array
};

// Fields of a call-list entry table and of a message table, in the order the
// module stores them; a record holds those present.
extern const char *const kEntryKeys[];
extern const char *const kMessageKeys[];

// Takes the results at stack positions first..top: an optional array of
// record tables (read with keys), then plain values. Empty string on success,
// else what the result held that the floor cannot rebuild.
std::string capture(lua_State *L, int first, const char *const *keys, int nargs, Prepared &out);

// Pushes a C function that returns what p describes; p must outlive it. The
// floor builds its tables as the module did before it sized them: each made
// empty, each field stored with lua_setfield.
void push_floor(lua_State *L, const Prepared &p);

// The cheapest build of the same values: every table made with room for
// what it holds, the key strings pushed once per call, each field stored
// with lua_rawset.
void push_cheapest_floor(lua_State *L, const Prepared &p);

} // namespace bench

#endif
