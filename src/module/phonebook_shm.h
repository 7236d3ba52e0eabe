// The 8-byte segment, shared with the device's other phonebook users, whose
// book word selects the phonebook.
#ifndef CALLLOGLUA_PHONEBOOK_SHM_H
#define CALLLOGLUA_PHONEBOOK_SHM_H

#include <stdint.h>

namespace callloglua {

constexpr uint32_t kPhonebookShmKey = 0x70626420; // "pbd " read big-endian
constexpr uint32_t kPhonebookShmMagic = kPhonebookShmKey;
constexpr uint32_t kPhonebookShmSize = 8;

struct PhonebookShm {
    uint32_t magic;
    uint32_t book;
};
static_assert(sizeof(PhonebookShm) == kPhonebookShmSize, "segment layout");

// Looks the segment up, creates it when missing (access mode 0, as the
// device's other users expect), attaches it unless it is the segment
// attached already, and initialises a segment without the magic. A segment
// made anew replaces the earlier one, which stays mapped. False: no segment.
bool phonebook_shm_attach();

// The latest load's segment, nullptr when it found none. A load on another
// thread may change it at any moment, so a caller reads it once and works on
// that value: every attachment stays mapped for the life of the process.
const volatile PhonebookShm *phonebook_shm();

// The book word, read afresh: another process may change it at any time.
inline int phonebook_shm_book(const volatile PhonebookShm &shm) {
    return static_cast<int>(shm.book);
}

} // namespace callloglua

#endif
