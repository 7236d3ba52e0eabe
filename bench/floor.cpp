/*
 * Records what a module call returned and makes C functions that build the same Lua values again.
 * capture walks the results on the stack into a Prepared, refusing what it could not reproduce.
 * push_floor and push_cheapest_floor wrap that Prepared in a closure over floor_function, which
 * checks the arguments, lets one of two builders make the array and pushes the remaining values.
 * The closure holds a bare pointer, so the Prepared must stay alive and unmoved while the function
 * can be called.
 */
#include "floor.h"

extern "C" {
#include <lauxlib.h>
}

namespace bench {

// The position in this list becomes a field's key_index, which build_cheapest uses to find the key
// on the stack. The null ends the loops.
const char *const kEntryKeys[] = {
    "name", "inBook",    "number_type", "port", "number",   "chargeunits", "port_name", "duration",
    "date", "call_type", "path",        "msn",  "msn_type", "msn_name",    "id",        nullptr,
};

const char *const kMessageKeys[] = {
    "tam",    "index",      "duration", "date", "name",  "inBook",
    "number", "called_pty", "path",     "new",  nullptr,
};

namespace {

bool read_value(lua_State *L, int index, Value &v) {
    v.type = lua_type(L, index);
    v.integer = 0;
    switch (v.type) {
    // The type is tested first, so lua_tolstring never converts a number in place. The length is
    // kept, so strings with zero bytes survive.
    case LUA_TSTRING: {
        size_t length = 0;
        const char *s = lua_tolstring(L, index, &length);
        v.text.assign(s, length);
        return true;
    }
    case LUA_TNUMBER:
        v.integer = lua_tointeger(L, index);
        return true;
    case LUA_TBOOLEAN:
        v.integer = lua_toboolean(L, index);
        return true;
    default:
        return false;
    }
}

// table must be an absolute index, since the key pushed here would shift a relative one. Popping
// only the value leaves the key that lua_next continues from.
int count_keys(lua_State *L, int table) {
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);
        ++n;
    }
    return n;
}

std::string capture_record(lua_State *L, int table, const char *const *keys, Record &out) {
    for (const char *const *key = keys; *key; ++key) {
        lua_getfield(L, table, *key);
        Field f;
        f.key = *key;
        f.key_index = static_cast<int>(key - keys);
        const bool present = !lua_isnil(L, -1);
        if (present && !read_value(L, -1, f.value)) {
            lua_pop(L, 1);
            return std::string("field of another type: ") + *key;
        }
        lua_pop(L, 1);
        if (present)
            out.push_back(f);
    }
    // Keys missing from the record were skipped above, so a difference means the table holds a key
    // that is not in the list.
    if (count_keys(L, table) != static_cast<int>(out.size()))
        return "record with keys the floor does not know";
    return "";
}

void push_value(lua_State *L, const Value &v) {
    switch (v.type) {
    case LUA_TSTRING:
        lua_pushlstring(L, v.text.data(), v.text.size());
        break;
    case LUA_TNUMBER:
        lua_pushinteger(L, v.integer);
        break;
    default:
        lua_pushboolean(L, static_cast<int>(v.integer));
        break;
    }
}

typedef void (*BuildArray)(lua_State *L, const Prepared &p);

// The module's way before it sized its tables.
void build_grown(lua_State *L, const Prepared &p) {
    lua_createtable(L, 0, 0);
    int n = 1;
    for (const Record &r : p.records) {
        lua_createtable(L, 0, 0);
        for (const Field &f : r) {
            push_value(L, f.value);
            lua_setfield(L, -2, f.key);
        }
        lua_rawseti(L, -2, n++);
    }
}

// As cheaply as Lua allows.
void build_cheapest(lua_State *L, const Prepared &p) {
    lua_createtable(L, static_cast<int>(p.records.size()), 0);
    const int array = lua_gettop(L);
    // Room for the key strings, up to 15, plus the record table and the key and value being
    // stored.
    luaL_checkstack(L, 40, "keys");
    for (const char *const *key = p.keys; *key; ++key)
        lua_pushstring(L, *key);
    int n = 1;
    for (const Record &r : p.records) {
        lua_createtable(L, 0, static_cast<int>(r.size()));
        for (const Field &f : r) {
            // The keys lie right above the array in list order, so the one with key_index 3 is at
            // array + 4.
            lua_pushvalue(L, array + 1 + f.key_index);
            push_value(L, f.value);
            lua_rawset(L, -3);
        }
        lua_rawseti(L, array, n++);
    }
    // Drops the key strings, leaving the array on top as floor_function expects.
    lua_settop(L, array);
}

// Upvalues: the prepared values, the array builder.
int floor_function(lua_State *L) {
    const Prepared &p = *static_cast<const Prepared *>(lua_touserdata(L, lua_upvalueindex(1)));
    const BuildArray build = reinterpret_cast<BuildArray>(lua_touserdata(L, lua_upvalueindex(2)));
    // Reads the arguments as the module does, so that their checking is part of the floor's cost
    // too.
    for (int i = 1; i <= p.nargs; ++i)
        luaL_checkinteger(L, i);
    if (p.has_array)
        build(L, p);
    for (const Value &v : p.extras)
        push_value(L, v);
    return (p.has_array ? 1 : 0) + static_cast<int>(p.extras.size());
}

void push_floor_function(lua_State *L, const Prepared &p, BuildArray build) {
    lua_pushlightuserdata(L, const_cast<Prepared *>(&p));
    lua_pushlightuserdata(L, reinterpret_cast<void *>(build));
    lua_pushcclosure(L, floor_function, 2);
}

} // namespace

std::string capture(lua_State *L, int first, const char *const *keys, int nargs, Prepared &out) {
    out = Prepared();
    out.nargs = nargs;
    out.keys = keys;
    int index = first;
    // The array is optional: a first result that is no table is taken as a plain value by the loop
    // below.
    if (index <= lua_gettop(L) && lua_istable(L, index)) {
        out.has_array = true;
        for (int i = 1;; ++i) {
            lua_rawgeti(L, index, i);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            // Error returns leave values on the stack; the caller resets its top.
            if (!lua_istable(L, -1))
                return "array holds a value that is not a table";
            Record r;
            const std::string problem = capture_record(L, lua_gettop(L), keys, r);
            lua_pop(L, 1);
            if (!problem.empty())
                return problem;
            out.records.push_back(r);
        }
        // The loop stops at the first gap, so an array with 1, 2 and 4 gives two records but three
        // keys and is refused.
        if (count_keys(L, index) != static_cast<int>(out.records.size()))
            return "array with keys beyond 1..n";
        ++index;
    }
    for (; index <= lua_gettop(L); ++index) {
        Value v;
        if (!read_value(L, index, v))
            return "result of another type";
        out.extras.push_back(v);
    }
    return "";
}

void push_floor(lua_State *L, const Prepared &p) {
    push_floor_function(L, p, build_grown);
}

void push_cheapest_floor(lua_State *L, const Prepared &p) {
    push_floor_function(L, p, build_cheapest);
}

} // namespace bench
