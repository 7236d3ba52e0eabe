// Phonebook answers per ring position, so that a query asks the phonebook
// at most once for each distinct name.
#ifndef CALLLOGLUA_IN_BOOK_CACHE_H
#define CALLLOGLUA_IN_BOOK_CACHE_H

namespace callloglua {

constexpr int kNoAnswer = -1;

// Every slot back to "no answer". The caller holds the lock.
void clear_in_book_cache();

// Stores value into the slot of every entry whose name equals name (a name
// field of an entry of the current walk). The caller holds the lock.
void set_in_book_cache_for_name(const char *name, int value);

} // namespace callloglua

#endif
