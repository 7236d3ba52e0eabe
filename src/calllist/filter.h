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

// Ports 40 to 49 are the answering machines'.
inline bool is_tam_port(uint8_t port) {
    return port >= 40 && port <= 49;
}

bool entry_passes(const CallLogEntry &entry, const EntryFilter &filter);

} // namespace callloglua

#endif
