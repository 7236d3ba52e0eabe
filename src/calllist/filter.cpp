/*
 * Decides for an EntryFilter whether one entry passes: the two flag exclusions are tried first,
 * then the type mask.
 */
#include "calllist/filter.h"

namespace callloglua {
namespace {

bool type_selected(uint32_t call_type, int32_t mask) {
    // The running bit replaces the ordinary types: mask 9 selects type 5 but not type 1, and
    // kMaskType2 then selects nothing.
    if (mask & kMaskRunning) {
        return (call_type == 5 && (mask & kMaskType1)) || (call_type == 6 && (mask & kMaskType4));
    }
    switch (call_type) {
    case 1:
        return mask & kMaskType1;
    case 2:
    case 3:
        return mask & kMaskType2;
    case 4:
        return mask & kMaskType4;
    default:
        return false;
    }
}

} // namespace

bool entry_passes(const CallLogEntry &entry, const EntryFilter &filter) {
    if (entry.port == 5 && (filter.flags & kFlagNoPort5))
        return false;
    if (is_tam_port(entry.port) && entry.path[0] != '\0' && (filter.flags & kFlagNoTamMessages))
        return false;
    return type_selected(entry.call_type, filter.type_mask);
}

} // namespace callloglua
