#include <stdint.h>
#include <string.h>

#include "calllist/calllist.h"
#include "calllist/filter.h"
#include "calllist/in_book_cache.h"
#include "calllist/ring.h"
#include "calllog.h"
#include "module/lua_args.h"

namespace callloglua {
namespace {

// The hold of the lock the cached phonebook answers belong to. Every query
// within one hold shares them (one nested in another from a hook or
// finalizer): the ring cannot change meanwhile, and the phonebook is asked
// once per name over them all.
uint64_t g_cache_hold = 0;

// One query's arguments and progress, shared with its walk.
struct Query {
    lua_State *L;
    EntryFilter filter;
    int with_in_book;
    bool since;        // GetAllSince: end at the first entry the script has
    uint32_t since_id; // ids compare unsigned
    int32_t known_firstsave;
    bool same; // the script's firstsave is the service's current one
    int32_t skip;
    bool limited;
    int32_t limit;
};

Query make_query(lua_State *L, int32_t type_mask, int32_t flags) {
    Query q;
    memset(&q, 0, sizeof q);
    q.L = L;
    q.filter.type_mask = type_mask;
    q.filter.flags = flags;
    q.with_in_book = flags & kFlagInBook;
    return q;
}

// Runs under the lock, protected: builds the result array. What the walk
// tests for every entry is held in locals.
int walk_body(lua_State *L) {
    Query &q = *static_cast<Query *>(lua_touserdata(L, 1));
    if (q.with_in_book && g_cache_hold != ring_hold_serial()) {
        clear_in_book_cache();
        g_cache_hold = ring_hold_serial();
    }
    lua_createtable(L, 0, 0);
    if (q.since)
        q.same = call_log_get_firstsave() == q.known_firstsave;
    // The walk ends at an id not above this; -1: at none.
    const int64_t known = q.since && q.same ? static_cast<int64_t>(q.since_id) : -1;
    const EntryTest test = make_entry_test(q.filter);
    const int with_in_book = q.with_in_book;
    const int32_t last = q.limited ? q.limit : INT32_MAX; // the walk ends once n is past it
    int32_t skip = q.skip;
    RingCursor c = ring_start();
    const CallLogEntry *entry;
    // The passing entries before the window are only counted: a loop of
    // their own keeps what it tests in registers. No entry is stored yet, so
    // a limit below 1 ends the walk after the first position.
    while (skip > 0 && (entry = ring_next(c)) != nullptr) {
        if (static_cast<int64_t>(entry->id) <= known)
            return 1;
        if (entry_passes(*entry, test))
            --skip;
        if (last < 1)
            return 1;
    }
    int32_t n = 1;
    while ((entry = ring_next(c)) != nullptr) {
        if (static_cast<int64_t>(entry->id) <= known)
            break;
        if (entry_passes(*entry, test)) {
            push_call_log_entry(L, *entry, c.pos, with_in_book);
            lua_rawseti(L, -2, n++);
        }
        if (n > last)
            break;
    }
    return 1;
}

// Results: the array, firstsave and, for GetAllSince, "delta" or "all".
int run_query(lua_State *L, Query &q) {
    ring_call_protected(L, walk_body, &q, 1);
    push_int32(L, call_log_get_firstsave());
    if (!q.since)
        return 2;
    if (q.same)
        lua_pushlstring(L, "delta", 5);
    else
        lua_pushlstring(L, "all", 3);
    return 3;
}

int empty_result(lua_State *L) {
    lua_createtable(L, 0, 0);
    push_int32(L, call_log_get_firstsave());
    return 2;
}

} // namespace

/*
 * GetAll(type_mask [, flags]) -> entries, firstsave
 */
int GetAll(lua_State *L) {
    const int32_t type_mask = check_int32(L, 1);
    Query q = make_query(L, type_mask, opt_int32(L, 2, 0));
    return run_query(L, q);
}

/*
 * GetAllSince(type_mask, since_id, known_firstsave [, flags])
 *   -> entries, firstsave, "delta" | "all"; nothing with fewer than 3 arguments
 */
int GetAllSince(lua_State *L) {
    if (lua_gettop(L) < 3)
        return 0;
    const int32_t type_mask = check_int32(L, 1);
    const int32_t since_id = check_int32(L, 2);
    const int32_t known_firstsave = check_int32(L, 3);
    Query q = make_query(L, type_mask, opt_int32(L, 4, 0));
    q.since = true;
    q.since_id = static_cast<uint32_t>(since_id);
    q.known_firstsave = known_firstsave;
    return run_query(L, q);
}

/*
 * GetFirstN(count, type_mask [, flags]) -> entries, firstsave
 */
int GetFirstN(lua_State *L) {
    const int32_t count = check_int32(L, 1);
    const int32_t type_mask = check_int32(L, 2);
    const int32_t flags = opt_int32(L, 3, 0);
    if (count < 1)
        return empty_result(L);
    Query q = make_query(L, type_mask, flags);
    q.limited = true;
    q.limit = count > kRingSize ? kRingSize : count;
    return run_query(L, q);
}

/*
 * GetRange(skip, count, type_mask [, flags]) -> entries, firstsave
 */
int GetRange(lua_State *L) {
    const int32_t skip = check_int32(L, 1);
    const int32_t count = check_int32(L, 2);
    const int32_t type_mask = check_int32(L, 3);
    const int32_t flags = opt_int32(L, 4, 0);
    if (count < 1)
        return empty_result(L);
    Query q = make_query(L, type_mask, flags);
    q.skip = skip < 0 ? 0 : skip;
    q.limited = true;
    q.limit = count >= kRingSize - q.skip ? kRingSize - q.skip : count;
    return run_query(L, q);
}

} // namespace callloglua
