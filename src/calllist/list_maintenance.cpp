#include "calllist/calllist.h"
#include "calllist/filter.h"
#include "calllist/ring.h"
#include "calllog.h"
#include "module/lua_args.h"

namespace callloglua {

/*
 * ClearList() -> nothing; empties the call list
 */
int ClearList(lua_State *L) {
    ring_refuse_under_lock(L, "ClearList");
    call_log_clear();
    return 0;
}

/*
 * ClearListByType(type_bits) -> nothing; bit 1 clears type 1, bit 2 types 2
 * and 3, bit 4 type 4
 */
int ClearListByType(lua_State *L) {
    ring_refuse_under_lock(L, "ClearListByType");
    const int32_t bits = check_int32(L, 1);
    if (bits & kMaskType1)
        call_log_clear_by_type(1);
    if (bits & kMaskType2) {
        call_log_clear_by_type(2);
        call_log_clear_by_type(3);
    }
    if (bits & kMaskType4)
        call_log_clear_by_type(4);
    return 0;
}

/*
 * GetActive() -> the call list's active flag, as the service reports it
 */
int GetActive(lua_State *L) {
    ring_refuse_under_lock(L, "GetActive");
    push_int32(L, call_log_get_active());
    return 1;
}

/*
 * SetActive(value) -> nothing; only 0 and 1 reach the service
 */
int SetActive(lua_State *L) {
    ring_refuse_under_lock(L, "SetActive");
    const int32_t value = check_int32(L, 1);
    if (static_cast<uint32_t>(value) < 2)
        call_log_set_active(value);
    return 0;
}

} // namespace callloglua
