#include "calllist/in_book_cache.h"

#include <string.h>

#include "calllist/ring.h"
#include "callloglua.h"
#include "module/fields.h"
#include "module/phonebook_shm.h"

extern "C" {
int32_t inBookCache[CALL_LOG_RING_SIZE];

int isInFonBuch(const char *name) {
    // Without a segment there is no book to ask about.
    if (!pbl_is_name_in_book || !callloglua::phonebook_shm_attached())
        return 0;
    return pbl_is_name_in_book(callloglua::phonebook_shm_book(), name, 0) == 0 ? 1 : 0;
}
}

namespace callloglua {
namespace {

constexpr size_t kNameSpan = sizeof(CallLogEntry::name);

struct NameFill {
    const char *name;
    size_t length;
    int value;
};

bool fill_slot(const CallLogEntry &entry, int pos, void *ctx) {
    const NameFill &fill = *static_cast<const NameFill *>(ctx);
    // Compare first: most names differ early, and the end byte settles length.
    if (memcmp(entry.name, fill.name, fill.length) == 0 &&
        (fill.length == kNameSpan || entry.name[fill.length] == '\0'))
        inBookCache[pos] = fill.value;
    return true;
}

} // namespace

void clear_in_book_cache() {
    memset(inBookCache, 0xFF, sizeof inBookCache);
}

void set_in_book_cache_for_name(const char *name, int value) {
    NameFill fill = {name, span_length(name, kNameSpan), value};
    if (fill.length == 0)
        return; // empty names are never filled
    ring_walk(fill_slot, &fill);
}

} // namespace callloglua
