// Phonebook answers per ring position, so that a query asks the phonebook
// at most once for each distinct name.
#ifndef CALLLOGLUA_IN_BOOK_CACHE_H
#define CALLLOGLUA_IN_BOOK_CACHE_H

namespace callloglua {

constexpr int kNoAnswer = -1;

// Every slot back to "no answer" at the first call within each hold of the
// lock: every query within one hold shares the answers (one nested in
// another from a hook or finalizer), as the ring cannot change meanwhile,
// so the phonebook is asked once per name over them all. The caller holds
// the lock through the module.
void start_in_book_answers();

// Stores value into the slot of every entry whose name equals name (a name
// field of an entry of the current walk). The caller holds the lock.
void set_in_book_cache_for_name(const char *name, int value);

} // namespace callloglua

#endif
