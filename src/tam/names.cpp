#include <string.h>

extern "C" {
#include <lua.h>
}

#include "calllist/filter.h"
#include "calllist/ring.h"
#include "callloglua.h"
#include "module/phonebook_shm.h"
#include "module/protected.h"
#include "module/table_fields.h"
#include "tam/names.h"

namespace callloglua {
namespace {

constexpr size_t kNameSpan = sizeof(CallLogEntry::name);

// What the call-list search takes out from under the lock: a copy of the
// name, never the entry itself.
struct CallListHit {
    const TamCall *call;
    int with_in_book;
    bool found;
    int in_book;
    size_t name_length;
    char name[kNameSpan + 1];
};

// The message's texts as a walk tests them, taken once: their lengths,
// where the entry's path must end (its NUL, or its last byte when the
// message's path fills the span), and the last bytes of both texts, where
// paths and numbers that share a prefix tend to differ.
struct MessageKey {
    const TamCall *call;
    size_t path_length;
    size_t number_length;
    size_t end_at;
    size_t number_last; // 0 for an empty number: its NUL at 0
    char end_byte;
    char path_last;
    char number_byte;
};

// Whether the entry, on an answering-machine port and with the last byte of
// the message's path, holds the message's path and number: equal texts are
// the same bytes up to each one's NUL or span end. Single bytes first (where
// the path must end, where the number must end, its last byte), then
// memcmp. Out of the walk's loop, which meets such an entry seldom and
// keeps its registers for the walk.
__attribute__((noinline)) bool left_message(const CallLogEntry &entry, const MessageKey &k) {
    const TamCall &call = *k.call;
    return entry.path[k.end_at] == k.end_byte && entry.number[k.number_length] == '\0' &&
           entry.number[k.number_last] == k.number_byte &&
           memcmp(entry.path, call.path, k.path_length) == 0 &&
           memcmp(entry.number, call.number, k.number_length) == 0;
}

// Under the lock: the newest entry of the call that left the message (an
// answering-machine port, the same path and the same number) and its name
// and phonebook answer. Shaped for speed, as every message walks the ring
// and the telephony service waits for the lock meanwhile: the runs of the
// walk are walked as plain loops, and an entry costs its fetch, the test of
// its result, one byte (the last of the message's path: most entries have
// no path) and the step; its port and the rest only where that byte is
// there. On the device's size-optimised build that is 13 instructions of
// the module's own a walked entry, where the cursor's ring_next took 40.
__attribute__((noinline)) void search_call_list(void *ctx) {
    CallListHit &hit = *static_cast<CallListHit *>(ctx);
    const TamCall &call = *hit.call;
    static_assert(sizeof call.path == sizeof(CallLogEntry::path), "paths end at the same span");
    static_assert(sizeof call.number < sizeof(CallLogEntry::number), "a number ends in the entry");
    MessageKey k;
    k.call = &call;
    k.path_length = span_length(call.path, sizeof call.path);
    if (k.path_length == 0)
        return; // an entry with a message has a path
    k.number_length = span_length(call.number, sizeof call.number);
    k.end_at = k.path_length < sizeof call.path ? k.path_length : k.path_length - 1;
    k.end_byte = call.path[k.end_at];
    k.path_last = call.path[k.path_length - 1];
    k.number_last = k.number_length > 0 ? k.number_length - 1 : 0;
    k.number_byte = call.number[k.number_last];
    RingCursor c = ring_start();
    do {
        int pos = c.next;
        if (pos < c.low)
            continue;
        do {
            const CallLogEntry *entry = call_log_get_entry_by_pos_fast(pos);
            if (!entry)
                return;
            if (__builtin_expect(entry->path[k.path_length - 1] != k.path_last, 1) ||
                !is_tam_port(entry->port) || !left_message(*entry, k))
                continue;
            hit.found = true;
            hit.name_length = copy_field(hit.name, entry->name, kNameSpan);
            if (hit.with_in_book == 1)
                hit.in_book = hit.name_length != 0 && isInFonBuch(hit.name) == 1 ? 1 : 0;
            return;
        } while (--pos >= c.low);
    } while (ring_wrap(c));
}

struct PhonebookHit {
    const char *name;
};

// Protected body: (hit); leaves the name as a Lua string.
int push_phonebook_name(lua_State *L) {
    const char *name = static_cast<const PhonebookHit *>(lua_touserdata(L, 1))->name;
    lua_pushlstring(L, name, strlen(name));
    return 1;
}

TamName name_from_phonebook(lua_State *L, const TamCall &call, int with_in_book) {
    // A plug-in without a segment has no book to search: as no plug-in.
    const volatile PhonebookShm *shm = phonebook_shm();
    if (!pbl_search_number || !pbl_free_buffer || !shm)
        return {kNameNoBook, 0};
    char number[sizeof call.number + 1];
    copy_field(number, call.number, sizeof call.number);
    int book = phonebook_shm_book(*shm);
    const char *lookup = number;
    if (number[0] == '*' && number[1] == '*') {
        book = PHONEBOOK_ANY_BOOK;
        lookup = number + 2;
    }
    // The name is released before any error goes on.
    PhonebookHit hit = {nullptr};
    const int nargs = protected_push(L, push_phonebook_name, 0, &hit);
    char *name = nullptr;
    int found;
    int extra;
    if (pbl_search_number(&book, &found, lookup, &name, &extra) != 0 || found == -1 || !name) {
        lua_pop(L, nargs + 1);
        return {kNameUnknown, 0};
    }
    hit.name = name;
    const int in_book =
        with_in_book == 1 && name[0] != '\0' && book == phonebook_shm_book(*shm) ? 1 : 0;
    const int status = protected_run(L, nargs, 1);
    pbl_free_buffer(name);
    protected_rethrow(L, status);
    return {kNameText, in_book};
}

} // namespace

TamName find_tam_name(lua_State *L, const TamCall &call, int with_in_book) {
    CallListHit hit;
    hit.call = &call;
    hit.with_in_book = with_in_book;
    hit.found = false;
    hit.in_book = 0;
    hit.name_length = 0;
    ring_locked(search_call_list, &hit);
    if (!hit.found)
        return name_from_phonebook(L, call, with_in_book);
    lua_pushlstring(L, hit.name, hit.name_length);
    return {kNameText, hit.in_book};
}

} // namespace callloglua

/*
 * Sets "name" (and, when with_in_book is 1, "inBook") of the message table
 * on top of the stack: from the newest call-list entry of the call that left
 * the message, else from the phonebook plug-in. Leaves the stack as it was.
 * Takes the call-log lock itself, unless the calling thread holds it
 * already (a hook or finalizer inside a query): then it searches under it.
 */
extern "C" void add_tam_call_name_from_call_log(lua_State *L, const TamCall *call,
                                                int with_in_book) {
    using namespace callloglua;
    const TamName name = find_tam_name(L, *call, with_in_book);
    if (name.kind == kNameUnknown)
        return;
    if (name.kind == kNameNoBook)
        lua_pushnil(L);
    lua_setfield(L, -2, "name");
    if (with_in_book == 1) {
        lua_pushinteger(L, name.in_book);
        lua_setfield(L, -2, "inBook");
    }
}
