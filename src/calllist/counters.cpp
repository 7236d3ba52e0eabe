#include "calllist/calllist.h"
#include "calllist/filter.h"
#include "calllist/ring.h"
#include "calllog.h"
#include "module/lua_args.h"

namespace callloglua {
namespace {

struct Count {
    EntryTest test;
    int32_t n;
};

void count_entries(void *ctx) {
    Count &c = *static_cast<Count *>(ctx);
    RingCursor cursor = ring_start();
    while (const CallLogEntry *entry = ring_next(cursor))
        if (entry_passes(*entry, c.test))
            ++c.n;
}

} // namespace

/*
 * GetNewestIndex() -> ring position of the newest entry
 */
int GetNewestIndex(lua_State *L) {
    push_int32(L, call_log_get_newest_index());
    return 1;
}

/*
 * GetOldestIndex() -> ring position of the oldest entry
 */
int GetOldestIndex(lua_State *L) {
    push_int32(L, call_log_get_oldest_index());
    return 1;
}

/*
 * GetNumCalls(type_mask [, flags]) -> number of entries that GetAll would return
 */
int GetNumCalls(lua_State *L) {
    int32_t args[2];
    check_int32_args(L, args, 1, 2, kNoFlags);
    Count c;
    EntryFilter filter;
    filter.type_mask = args[0];
    filter.flags = args[1];
    c.test = make_entry_test(filter);
    c.n = 0;
    ring_locked(count_entries, &c);
    push_int32(L, c.n);
    return 1;
}

/*
 * GetNumCallsToday(arg [, flags]) -> sum of today's counts; flags 2 and 4
 * leave out the second and the third count
 */
int GetNumCallsToday(lua_State *L) {
    ring_refuse_under_lock(L, "GetNumCallsToday");
    int32_t args[2];
    check_int32_args(L, args, 1, 2, kNoFlags);
    const int32_t flags = args[1];
    int first = 0, second = 0, third = 0;
    call_log_get_calls_today(args[0], &first, &second, &third);
    uint32_t sum = static_cast<uint32_t>(first); // wraps on 32 bits
    if (!(flags & kFlagNoTamMessages))
        sum += static_cast<uint32_t>(second);
    if (!(flags & kFlagNoPort5))
        sum += static_cast<uint32_t>(third);
    push_int32(L, static_cast<int32_t>(sum));
    return 1;
}

} // namespace callloglua
