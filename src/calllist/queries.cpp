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

// One query's arguments and progress, shared with its walk.
struct Query {
    EntryFilter filter;
    int with_in_book;
    bool since;        // GetAllSince: end at the first entry the script has
    uint32_t since_id; // ids compare unsigned
    int32_t known_firstsave;
    int32_t firstsave; // read in the same hold of the lock as the walk
    bool same;         // the script's firstsave is the service's current one
    int32_t skip;
    int32_t limit; // the walk ends once it has stored this many
};

// Runs under the lock, protected: builds the result array. What the walk
// tests for every entry is held in locals. firstsave is read here, so that
// it belongs to the list the walk sees: read after the unlock, a list
// rebuilt in between would hand the script the old entries with the new
// list's value, and its next GetAllSince a "delta" against a list it never
// saw.
int walk_body(lua_State *L) {
    Query &q = *static_cast<Query *>(lua_touserdata(L, 1));
    if (q.with_in_book)
        start_in_book_answers();
    const int keys = push_entry_keys(L);
    lua_createtable(L, 0, 0);
    q.firstsave = call_log_get_firstsave();
    q.same = q.firstsave == q.known_firstsave;
    // The walk ends at an id not above this; -1: at none.
    const int64_t known = q.since && q.same ? static_cast<int64_t>(q.since_id) : -1;
    const EntryTest test = make_entry_test(q.filter);
    const int with_in_book = q.with_in_book;
    const int32_t last = q.limit;
    int32_t skip = q.skip;
    RingCursor c = ring_start();
    const CallLogEntry *entry;
    // The passing entries before the window are only counted, in a loop of
    // their own that stores nothing. No entry is stored yet, so a limit
    // below 1 ends the walk after the first position. Only GetRange has a
    // window, and only GetAllSince a known id, so no known id ends it.
    while (skip > 0 && (entry = ring_next(c)) != nullptr) {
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
            push_call_log_entry(L, keys, *entry, c.pos, with_in_book);
            lua_rawseti(L, -2, n++);
        }
        if (n > last)
            break;
    }
    return 1;
}

enum QueryKind { kAll, kSince, kFirstN, kRange };

// The integer arguments before the optional flags, per kind: the type mask
// last, but for GetAllSince, where it comes first; count before it, and skip
// before that. Shaped for size: one reader for the four queries' arguments.
// Read by name at the top of each function instead, as Lua's own libraries
// do, the device module's first segment grows by 576 bytes, to 16,752: 5
// pages instead of the 4 the size budget allows.
constexpr uint8_t kLeading[] = {1, 3, 2, 3};

// Results: the array, firstsave and, for GetAllSince, "delta" or "all".
int query(lua_State *L, QueryKind kind) {
    if (kind == kSince && lua_gettop(L) < 3)
        return 0; // nothing at all, not even an error
    const int n = kLeading[kind];
    int32_t a[4];
    check_int32_args(L, a, n, n + 1, kNoFlags);
    Query q;
    memset(&q, 0, sizeof q);
    q.filter.type_mask = a[kind == kSince ? 0 : n - 1];
    q.filter.flags = a[n];
    q.with_in_book = a[n] & kFlagInBook;
    q.limit = INT32_MAX;
    if (kind == kSince) {
        q.since = true;
        q.since_id = static_cast<uint32_t>(a[1]);
        q.known_firstsave = a[2];
    } else if (kind != kAll) {
        const int32_t count = a[n - 2];
        if (count < 1) {
            lua_createtable(L, 0, 0); // no walk, and the cache stays as it is
            push_int32(L, call_log_get_firstsave());
            return 2;
        }
        q.skip = kind == kRange && a[0] > 0 ? a[0] : 0;
        q.limit = count >= kRingSize - q.skip ? kRingSize - q.skip : count;
    }
    ring_call_protected(L, walk_body, &q, 1);
    push_int32(L, q.firstsave);
    if (!q.since)
        return 2;
    if (q.same)
        lua_pushlstring(L, "delta", 5);
    else
        lua_pushlstring(L, "all", 3);
    return 3;
}

} // namespace

/*
 * GetAll(type_mask [, flags]) -> entries, firstsave
 */
int GetAll(lua_State *L) {
    return query(L, kAll);
}

/*
 * GetAllSince(type_mask, since_id, known_firstsave [, flags])
 *   -> entries, firstsave, "delta" | "all"; nothing with fewer than 3 arguments
 */
int GetAllSince(lua_State *L) {
    return query(L, kSince);
}

/*
 * GetFirstN(count, type_mask [, flags]) -> entries, firstsave
 */
int GetFirstN(lua_State *L) {
    return query(L, kFirstN);
}

/*
 * GetRange(skip, count, type_mask [, flags]) -> entries, firstsave
 */
int GetRange(lua_State *L) {
    return query(L, kRange);
}

} // namespace callloglua
