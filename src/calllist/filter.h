// The entry filter shared by the queries and the count: a type mask and the
// two exclusions of the flags argument.
#ifndef CALLLOGLUA_FILTER_H
#define CALLLOGLUA_FILTER_H

#include <stdint.h>

#include "records.h"

namespace callloglua {

// Bits of the flags argument.
constexpr int32_t kFlagInBook = 1;        // tables carry "inBook"
constexpr int32_t kFlagNoTamMessages = 2; // leave out entries with a message
constexpr int32_t kFlagNoPort5 = 4;       // leave out entries on port 5

// Bits of the type mask; kMaskRunning switches to the running-call types.
constexpr int32_t kMaskType1 = 1;
constexpr int32_t kMaskType2 = 2;
constexpr int32_t kMaskType4 = 4;
constexpr int32_t kMaskRunning = 8;

struct EntryFilter {
    int32_t type_mask;
    int32_t flags;
};

// The flags argument a script left out.
constexpr int32_t kNoFlags[] = {0};

// Ports 40 to 49 are the answering machines'. One compare, in the width of
// a register: every walked entry of a message's name search takes it.
inline bool is_tam_port(uint8_t port) {
    return static_cast<unsigned>(port) - 40u < 10u;
}

// The call types a mask selects, one bit per type 0..31: a mask with the
// running bit selects 5 and 6 only.
constexpr uint32_t selected_types(int32_t mask) {
    return (mask & kMaskRunning)
               ? ((mask & kMaskType1) ? 1u << 5 : 0) | ((mask & kMaskType4) ? 1u << 6 : 0)
               : ((mask & kMaskType1) ? 1u << 1 : 0) | ((mask & kMaskType2) ? 3u << 2 : 0) |
                     ((mask & kMaskType4) ? 1u << 4 : 0);
}

// An entry filter made ready for a walk: it tests every entry it passes.
struct EntryTest {
    uint32_t types;
    int32_t flags; // the two exclusions' bits only
};

constexpr EntryTest make_entry_test(const EntryFilter &filter) {
    return {selected_types(filter.type_mask), filter.flags & (kFlagNoPort5 | kFlagNoTamMessages)};
}

inline bool entry_passes(const CallLogEntry &entry, const EntryTest &test) {
    if (entry.call_type >= 32 || !((test.types >> entry.call_type) & 1))
        return false;
    if (test.flags == 0)
        return true;
    if (entry.port == 5 && (test.flags & kFlagNoPort5))
        return false;
    return !((test.flags & kFlagNoTamMessages) && is_tam_port(entry.port) && entry.path[0] != '\0');
}

} // namespace callloglua

#endif
