/* Lua module calllog_sim: the control interface of the simulated call-log
 * service and phonebook, for script-level tests.
 *
 * Integers are taken as 32-bit: 2147483648 and -2147483648 give the same
 * bits. A text field takes at most its capacity in bytes; a string of exactly
 * that length fills the field without a NUL. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lauxlib.h>
#include <lua.h>

#include "calllog_sim.h"
#include "phonebook_sim.h"
#include "sim_fields.h"
#include "sim_paths.h"

/* The kit takes a number as its 32 bits wrapped modulo 2^32, so that a test
 * can store any field value (4294967295 and -1 alike); the module converts
 * its own arguments as the device's Lua does, which these are not. */
static uint32_t to_u32(lua_Number n) {
    if (!isfinite(n))
        return 0;
    n = fmod(trunc(n), 4294967296.0);
    return (uint32_t)(int64_t)n;
}

static uint32_t check_wrapped_u32(lua_State *L, int idx) {
    return to_u32(luaL_checknumber(L, idx));
}
static int32_t check_wrapped_i32(lua_State *L, int idx) {
    return (int32_t)check_wrapped_u32(L, idx);
}
static int32_t opt_wrapped_i32(lua_State *L, int idx, int32_t def) {
    return lua_isnoneornil(L, idx) ? def : check_wrapped_i32(L, idx);
}

/* A flag given as a boolean or a number. */
static int check_flag(lua_State *L, int idx) {
    if (lua_isboolean(L, idx) || lua_isnoneornil(L, idx))
        return lua_toboolean(L, idx);
    return check_wrapped_i32(L, idx) != 0;
}

static uint32_t field_u32(lua_State *L, int t, const char *k) {
    lua_getfield(L, t, k);
    uint32_t v = lua_isnumber(L, -1) ? to_u32(lua_tonumber(L, -1)) : 0;
    lua_pop(L, 1);
    return v;
}

/* The record's fields from the table at t, as the field lists name them.
 * An unsigned field of 1, 2 or 4 bytes, written as its own type: the packed
 * message's 32-bit fields lie unaligned. */
static void field_UINT(lua_State *L, int t, const char *k, unsigned char *dst, size_t size) {
    const uint32_t v = field_u32(L, t, k);
    const uint8_t b = (uint8_t)v;
    const uint16_t h = (uint16_t)v;
    memcpy(dst,
           size == 1   ? (const void *)&b
           : size == 2 ? (const void *)&h
                       : (const void *)&v,
           size);
}

static void field_TEXT(lua_State *L, int t, const char *k, unsigned char *dst, size_t size) {
    memset(dst, 0, size);
    lua_getfield(L, t, k);
    size_t len = 0;
    const char *s = lua_isstring(L, -1) ? lua_tolstring(L, -1, &len) : NULL;
    if (s != NULL)
        memcpy(dst, s, len < size ? len : size);
    lua_pop(L, 1);
}

static void field_CALL_DATE(lua_State *L, int t, const char *k, unsigned char *dst, size_t size) {
    field_UINT(L, t, k, dst, size);
}

/* A message's date comes as its five bytes (day, month, ...), each a field
 * of its own here. */
static void field_TAM_DATE(lua_State *L, int t, const char *k, unsigned char *dst, size_t size) {
    (void)L, (void)t, (void)k, (void)dst, (void)size;
}

#define ENTRY_FIELD(key, member, kind)                                                             \
    field_##kind(L, t, #key, (unsigned char *)e + offsetof(CallLogEntry, member),                  \
                 SIM_FIELD_SIZE_##kind(sizeof e->member));
#define MESSAGE_FIELD(key, member, kind)                                                           \
    field_##kind(L, t, #key, (unsigned char *)c + offsetof(TamCall, member),                       \
                 SIM_FIELD_SIZE_##kind(sizeof c->member));

static void check_entry(lua_State *L, int t, CallLogEntry *e) {
    luaL_checktype(L, t, LUA_TTABLE);
    memset(e, 0, sizeof *e);
    SIM_CALL_FIELDS(ENTRY_FIELD)
}

/* fields(kind): the keys of a "call" or a "message", in the list's order. */
#define FIELD_KEY(key, member, kind) #key,
static int l_fields(lua_State *L) {
    static const char *const calls[] = {SIM_CALL_FIELDS(FIELD_KEY) NULL};
    static const char *const messages[] = {SIM_MESSAGE_FIELDS(FIELD_KEY) NULL};
    static const char *const kinds[] = {"call", "message", NULL};
    const char *const *keys = luaL_checkoption(L, 1, NULL, kinds) == 0 ? calls : messages;
    lua_newtable(L);
    for (int i = 0; keys[i] != NULL; i++) {
        lua_pushstring(L, keys[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

static void check_tam_call(lua_State *L, int t, TamCall *c) {
    luaL_checktype(L, t, LUA_TTABLE);
    memset(c, 0, sizeof *c);
    SIM_MESSAGE_FIELDS(MESSAGE_FIELD)
    /* is_new was this field's name in the first releases of calllog_sim;
     * scripts written then still use it, so it is taken when new is not. */
    lua_getfield(L, t, "new");
    const int given = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!given)
        field_UINT(L, t, "is_new", (unsigned char *)c + offsetof(TamCall, is_new),
                   sizeof c->is_new);
}

static void set_number(lua_State *L, const char *k, lua_Number v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, k);
}

/* --- call list ----------------------------------------------------------- */

static int l_reset(lua_State *L) {
    (void)L;
    calllog_sim_reset();
    return 0;
}

static int check_pos(lua_State *L, int idx) {
    int pos = check_wrapped_i32(L, idx);
    luaL_argcheck(L, calllog_sim_in_ring(pos), idx, "position out of 0..399");
    return pos;
}

/* put(pos, entry) */
static int l_put(lua_State *L) {
    int pos = check_pos(L, 1);
    CallLogEntry e;
    check_entry(L, 2, &e);
    calllog_sim_put_entry(pos, &e);
    return 0;
}

static int l_clear_pos(lua_State *L) {
    calllog_sim_clear_entry(check_pos(L, 1));
    return 0;
}

static int l_set_indices(lua_State *L) {
    calllog_sim_set_indices(check_wrapped_i32(L, 1), check_wrapped_i32(L, 2));
    return 0;
}

static int l_push_call(lua_State *L) {
    CallLogEntry e;
    check_entry(L, 1, &e);
    calllog_sim_push_call(&e);
    return 0;
}

static int l_set_firstsave(lua_State *L) {
    calllog_sim_set_firstsave(check_wrapped_i32(L, 1));
    return 0;
}

static int l_set_firstsave_after_read(lua_State *L) {
    calllog_sim_set_firstsave_after_read(check_wrapped_i32(L, 1));
    return 0;
}

static int l_set_active(lua_State *L) {
    calllog_sim_set_active_value(check_wrapped_i32(L, 1));
    return 0;
}

static int l_set_today(lua_State *L) {
    calllog_sim_set_today(check_wrapped_i32(L, 1), check_wrapped_i32(L, 2),
                          check_wrapped_i32(L, 3));
    return 0;
}

/* --- answering machine --------------------------------------------------- */

static int l_set_tam_results(lua_State *L) {
    calllog_sim_set_tam_results(check_wrapped_i32(L, 1), check_wrapped_i32(L, 2));
    return 0;
}

static int l_add_message(lua_State *L) {
    TamCall c;
    check_tam_call(L, 1, &c);
    calllog_sim_add_message(&c);
    return 0;
}

static int l_clear_messages(lua_State *L) {
    (void)L;
    calllog_sim_clear_messages();
    return 0;
}

static int l_message_count(lua_State *L) {
    lua_pushinteger(L, calllog_sim_message_count());
    return 1;
}

/* messages() -> { {tam = ..., index = ...}, ... }, in the order added */
static int l_messages(lua_State *L) {
    lua_newtable(L);
    TamCall c;
    for (int i = 0; calllog_sim_get_message(i, &c) == 0; i++) {
        lua_createtable(L, 0, 2);
        set_number(L, "tam", (lua_Number)(int32_t)calllog_sim_message_tam(&c));
        set_number(L, "index", c.index);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

static int l_set_exchange_results(lua_State *L) {
    calllog_sim_set_exchange_results(check_wrapped_i32(L, 1), check_wrapped_i32(L, 2));
    return 0;
}

/* exchange_settings(): {fail_open, fail_send, fail_recv_after, scripted} as set. */
static int l_exchange_settings(lua_State *L) {
    int fail_open, fail_send, fail_recv_after;
    calllog_sim_get_faults(&fail_open, &fail_send, &fail_recv_after);
    lua_createtable(L, 0, 4);
    lua_pushboolean(L, fail_open);
    lua_setfield(L, -2, "fail_open");
    lua_pushboolean(L, fail_send);
    lua_setfield(L, -2, "fail_send");
    set_number(L, "fail_recv_after", fail_recv_after);
    set_number(L, "scripted", calllog_sim_script_count());
    return 1;
}

/* with_exchange_aside(fn, ...): fn(...) with the faults and scripted
 * replies set aside, and put back afterwards, also when fn raises an error;
 * fn's results. The saved settings live in a userdata, so an error leaks
 * nothing. */
static int l_with_exchange_aside(lua_State *L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const int nargs = lua_gettop(L) - 1;
    CallLogSimExchangeSettings *saved = lua_newuserdata(L, sizeof *saved);
    lua_insert(L, 1);
    calllog_sim_take_exchange_settings(saved);
    const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    calllog_sim_put_exchange_settings(saved);
    if (status != 0)
        return lua_error(L);
    return lua_gettop(L) - 1;
}

/* script_reply(type [, {result = r} or message table]) */
static int l_script_reply(lua_State *L) {
    TamMessage m;
    memset(&m, 0, sizeof m);
    m.type = check_wrapped_i32(L, 1);
    if (lua_istable(L, 2)) {
        lua_getfield(L, 2, "result");
        int has_result = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (has_result)
            m.body.result = (int32_t)field_u32(L, 2, "result");
        else
            check_tam_call(L, 2, &m.body.call);
    }
    calllog_sim_script_reply(&m);
    return 0;
}

static int l_clear_script(lua_State *L) {
    (void)L;
    calllog_sim_clear_script();
    return 0;
}

/* set_faults(fail_open, fail_send [, fail_recv_after = -1]) */
static int l_set_faults(lua_State *L) {
    calllog_sim_set_faults(check_flag(L, 1), check_flag(L, 2), opt_wrapped_i32(L, 3, -1));
    return 0;
}

/* --- inspection ---------------------------------------------------------- */

static int l_stats(lua_State *L) {
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    lua_createtable(L, 0, 9);
    set_number(L, "lock_count", st.lock_count);
    set_number(L, "unlock_count", st.unlock_count);
    set_number(L, "lock_depth", st.lock_depth);
    set_number(L, "max_lock_depth", st.max_lock_depth);
    set_number(L, "double_locks", st.double_locks);
    set_number(L, "stray_unlocks", st.stray_unlocks);
    set_number(L, "entry_fetches", st.entry_fetches);
    set_number(L, "opens", st.opens);
    set_number(L, "recvs", st.recvs);
    return 1;
}

static const char *op_name(int op) {
    static const char *const names[] = {
        "?",        "clear", "clear_by_type", "set_active", "get_calls_today", "delete_tam_call",
        "set_flag", "send",  "open",          "close_seen"};
    return op >= 0 && op < (int)(sizeof names / sizeof names[0]) ? names[op] : "?";
}

/* log() -> {{op = name, a = {a1, a2, a3}}, ...}, oldest first */
static int l_log(lua_State *L) {
    int n = calllog_sim_log_count();
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        CallLogSimCall c;
        if (calllog_sim_log_get(i, &c) != 0)
            break;
        lua_createtable(L, 0, 2);
        lua_pushstring(L, op_name(c.op));
        lua_setfield(L, -2, "op");
        lua_createtable(L, 3, 0);
        for (int k = 0; k < 3; k++) {
            lua_pushinteger(L, c.a[k]);
            lua_rawseti(L, -2, k + 1);
        }
        lua_setfield(L, -2, "a");
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

static int l_clear_log(lua_State *L) {
    (void)L;
    calllog_sim_clear_log();
    return 0;
}

/* last_request() -> type, tam; nothing when no request was sent */
static int l_last_request(lua_State *L) {
    TamMessage m;
    if (calllog_sim_last_request(&m) != 0)
        return 0;
    lua_pushinteger(L, m.type);
    lua_pushinteger(L, m.body.tam);
    return 2;
}

static int l_open_descriptors(lua_State *L) {
    lua_pushinteger(L, calllog_sim_open_descriptors());
    return 1;
}

/* --- phonebook: reached by name, since the module loads it at run time ---- */

static void *pb_symbol(const char *name) {
    return dlsym(RTLD_DEFAULT, name);
}

/* pb_stats() -> table, or nil when the plug-in is not loaded */
static int l_pb_stats(lua_State *L) {
    void (*get)(PhonebookSimStats *) = (void (*)(PhonebookSimStats *))pb_symbol("pb_sim_get_stats");
    if (get == NULL) {
        lua_pushnil(L);
        return 1;
    }
    PhonebookSimStats st;
    get(&st);
    lua_createtable(L, 0, 8);
    set_number(L, "is_name_calls", st.is_name_calls);
    set_number(L, "search_calls", st.search_calls);
    set_number(L, "free_calls", st.free_calls);
    set_number(L, "outstanding", st.outstanding);
    set_number(L, "bad_frees", st.bad_frees);
    set_number(L, "last_book", st.last_book);
    set_number(L, "last_reserved", st.last_reserved);
    st.last_number[sizeof st.last_number - 1] = '\0';
    lua_pushstring(L, st.last_number);
    lua_setfield(L, -2, "last_number");
    return 1;
}

/* Calls a void plug-in control function; true when the plug-in is loaded. */
static int call_pb_void(lua_State *L, const char *name) {
    void (*fn)(void) = (void (*)(void))pb_symbol(name);
    if (fn != NULL)
        fn();
    lua_pushboolean(L, fn != NULL);
    return 1;
}

static int l_pb_reset_stats(lua_State *L) {
    return call_pb_void(L, "pb_sim_reset_stats");
}
static int l_pb_reload(lua_State *L) {
    return call_pb_void(L, "pb_sim_reload");
}

static int l_pb_force_search_result(lua_State *L) {
    int r = opt_wrapped_i32(L, 1, PHONEBOOK_SIM_NORMAL_RESULT);
    void (*fn)(int) = (void (*)(int))pb_symbol("pb_sim_force_search_result");
    if (fn != NULL)
        fn(r);
    lua_pushboolean(L, fn != NULL);
    return 1;
}

/* write_phonebook([nil,] {{book, number, name}, ...}): the device's
 * phonebook; a loaded plug-in reads it again. The entries are gathered
 * first, their texts anchored in a table: nothing can raise while the lock
 * is held. */
static int l_write_phonebook(lua_State *L) {
    char err[1024];
    int entries = 2;
    if (lua_istable(L, 1) && lua_gettop(L) == 1)
        entries = 1;
    else if (!lua_isnoneornil(L, 1))
        return luaL_error(L, "write_phonebook takes no file: the phonebook is the device's, "
                             "in its state file; call write_phonebook(entries)");
    luaL_checktype(L, entries, LUA_TTABLE);
    int n = (int)lua_objlen(L, entries);
    CallLogSimBookEntry *e = lua_newuserdata(L, (size_t)n * sizeof *e + 1);
    lua_createtable(L, 2 * n, 0);
    const int keep = lua_gettop(L);
    CallLogSimBook book = {e, 0};
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(L, entries, i);
        if (lua_istable(L, -1)) {
            lua_rawgeti(L, -1, 1);
            lua_rawgeti(L, -2, 2);
            lua_rawgeti(L, -3, 3);
            CallLogSimBookEntry *x = &e[book.count++];
            x->book = (int)to_u32(lua_tonumber(L, -3));
            x->number = (char *)(lua_tostring(L, -2) ? lua_tostring(L, -2) : "");
            x->name = (char *)(lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
            lua_rawseti(L, keep, 2 * i);
            lua_rawseti(L, keep, 2 * i - 1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    if (calllog_sim_write_phonebook(calllog_sim_book_writer, &book, err, sizeof err) != 0)
        return luaL_error(L, "%s", err);
    lua_pop(L, call_pb_void(L, "pb_sim_reload"));
    return 0;
}

/* Where the script made the current call: the nearest frame above this
 * one that has a line, as "FILE:LINE" (a C function such as pcall between
 * them has none; "?" when no frame has one). */
static void push_call_site(lua_State *L) {
    lua_Debug ar;
    for (int level = 1; lua_getstack(L, level, &ar); level++) {
        if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d", ar.source[0] == '@' ? ar.source + 1 : ar.short_src,
                            ar.currentline);
            return;
        }
    }
    lua_pushliteral(L, "?");
}

/* The warning mode's wrapper of a module function: upvalue 1 the function,
 * 2 its check, 3 what runs after it (or nil). The check gets the call site,
 * the number of arguments and the arguments; then the function runs within
 * this very call, on the same stack, so that an error it raises names the
 * function and the script's line exactly as it does when the script calls
 * it itself, and a tail call of the script's keeps its line. What runs
 * after gets the function's results, once it returned. */
static int checked_call(lua_State *L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(2));
    push_call_site(L);
    lua_pushinteger(L, n);
    for (int i = 1; i <= n; i++)
        lua_pushvalue(L, i);
    lua_call(L, n + 2, 0);
    const int r = lua_tocfunction(L, lua_upvalueindex(1))(L);
    if (lua_isnil(L, lua_upvalueindex(3)))
        return r;
    const int first = lua_gettop(L) - r + 1;
    luaL_checkstack(L, r + 1, "results");
    lua_pushvalue(L, lua_upvalueindex(3));
    for (int i = 0; i < r; i++)
        lua_pushvalue(L, first + i);
    lua_call(L, r, 0);
    return r;
}

/* checked(fn, check [, after]): fn, a C function, with check run before it
 * and after after it. */
static int l_checked(lua_State *L) {
    luaL_argcheck(L, lua_tocfunction(L, 1) != NULL, 1, "C function expected");
    luaL_checktype(L, 2, LUA_TFUNCTION);
    if (!lua_isnoneornil(L, 3))
        luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_settop(L, 3);
    lua_pushcclosure(L, checked_call, 3);
    return 1;
}

/* firstsave(): the list's firstsave value as it stands, read without
 * counting as the service's read of it. */
static int l_firstsave(lua_State *L) {
    lua_pushinteger(L, calllog_sim_peek_firstsave());
    return 1;
}

static const luaL_Reg calllog_sim_funcs[] = {
    {"checked", l_checked},
    {"reset", l_reset},
    {"put", l_put},
    {"clear_pos", l_clear_pos},
    {"set_indices", l_set_indices},
    {"push_call", l_push_call},
    {"firstsave", l_firstsave},
    {"set_firstsave", l_set_firstsave},
    {"set_firstsave_after_read", l_set_firstsave_after_read},
    {"set_active", l_set_active},
    {"set_today", l_set_today},
    {"set_tam_results", l_set_tam_results},
    {"add_message", l_add_message},
    {"clear_messages", l_clear_messages},
    {"message_count", l_message_count},
    {"messages", l_messages},
    {"fields", l_fields},
    {"set_exchange_results", l_set_exchange_results},
    {"script_reply", l_script_reply},
    {"exchange_settings", l_exchange_settings},
    {"with_exchange_aside", l_with_exchange_aside},
    {"clear_script", l_clear_script},
    {"set_faults", l_set_faults},
    {"stats", l_stats},
    {"log", l_log},
    {"clear_log", l_clear_log},
    {"last_request", l_last_request},
    {"open_descriptors", l_open_descriptors},
    {"pb_stats", l_pb_stats},
    {"pb_reset_stats", l_pb_reset_stats},
    {"pb_reload", l_pb_reload},
    {"pb_force_search_result", l_pb_force_search_result},
    {"write_phonebook", l_write_phonebook},
    {NULL, NULL},
};

__attribute__((visibility("default"))) int luaopen_calllog_sim(lua_State *L) {
    luaL_register(L, "calllog_sim", calllog_sim_funcs);
    return 1;
}
