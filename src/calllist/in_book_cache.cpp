#include "calllist/in_book_cache.h"

#include <string.h>

#include "calllist/ring.h"
#include "callloglua.h"

extern "C" {
int32_t inBookCache[CALL_LOG_RING_SIZE];
}

namespace callloglua {
namespace {

constexpr size_t kNameSpan = sizeof(CallLogEntry::name);
constexpr int kBuckets = 1024; // a power of two, over twice the ring
constexpr int16_t kNone = -1;

// The ring's names grouped by equality, so that one fill touches only the
// positions of its name: each distinct non-empty name has one bucket, which
// holds its first position, and its positions are linked from there. Built
// at the first fill within each hold of the lock, when the ring is as the
// fills of that hold see it.
struct NameIndex {
    uint64_t hold; // the hold of the lock it was built in (ring_hold_serial)
    int16_t bucket[kBuckets];
    int16_t next[kRingSize]; // the next position with the same name
    uint32_t hash[kRingSize];
    uint8_t length[kRingSize];
    const char *name[kRingSize];
};

NameIndex g_index;
uint64_t g_answers_hold = 0; // the hold of the lock inBookCache's answers belong to

// Length up to the NUL or the span's end, and a hash of those bytes.
uint32_t hash_name(const char *name, size_t &length) {
    uint32_t h = 2166136261u;
    size_t n = 0;
    while (n < kNameSpan && name[n] != '\0') {
        h = (h ^ static_cast<unsigned char>(name[n])) * 16777619u;
        ++n;
    }
    length = n;
    return h;
}

// The bucket of the name, or the empty one where it would go.
int find_bucket(const char *name, size_t length, uint32_t h) {
    int b = static_cast<int>(h & (kBuckets - 1));
    for (;;) {
        const int pos = g_index.bucket[b];
        if (pos == kNone || (g_index.hash[pos] == h && g_index.length[pos] == length &&
                             memcmp(g_index.name[pos], name, length) == 0))
            return b;
        b = (b + 1) & (kBuckets - 1);
    }
}

void index_entry(const CallLogEntry &entry, int pos) {
    size_t length;
    const uint32_t h = hash_name(entry.name, length);
    if (length == 0)
        return; // empty names are never filled
    const int b = find_bucket(entry.name, length, h);
    const int first = g_index.bucket[b];
    if (first == kNone) {
        g_index.bucket[b] = static_cast<int16_t>(pos);
        g_index.next[pos] = kNone;
        g_index.hash[pos] = h;
        g_index.length[pos] = static_cast<uint8_t>(length);
        g_index.name[pos] = entry.name;
    } else {
        g_index.next[pos] = g_index.next[first];
        g_index.next[first] = static_cast<int16_t>(pos);
    }
}

void build_index(uint64_t hold) {
    memset(g_index.bucket, 0xFF, sizeof g_index.bucket);
    RingCursor c = ring_start();
    while (const CallLogEntry *entry = ring_next(c))
        index_entry(*entry, c.pos);
    g_index.hold = hold;
}

} // namespace

void start_in_book_answers() {
    const uint64_t hold = ring_hold_serial();
    if (g_answers_hold == hold)
        return;
    memset(inBookCache, 0xFF, sizeof inBookCache);
    g_answers_hold = hold;
}

void set_in_book_cache_for_name(const char *name, int value) {
    size_t length;
    const uint32_t h = hash_name(name, length);
    if (length == 0)
        return; // empty names are never filled (the entry table asks for none)
    const uint64_t hold = ring_hold_serial();
    if (g_index.hold != hold)
        build_index(hold);
    for (int pos = g_index.bucket[find_bucket(name, length, h)]; pos != kNone;
         pos = g_index.next[pos])
        inBookCache[pos] = value;
}

} // namespace callloglua
