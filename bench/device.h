// The simulated device each case runs against: a full call-list ring, the
// phonebook file and the answering-machine messages.
#ifndef CALLLOGLUA_BENCH_DEVICE_H
#define CALLLOGLUA_BENCH_DEVICE_H

#include <stdint.h>

namespace bench {

constexpr int kRingEntries = 400;
constexpr int kNewestPos = 123; // the ring has wrapped: oldest is 124
constexpr int kFirstsave = 42;

// Fills all 400 positions: ids rise towards the newest entry, every call type
// passes mask 7, every eighth entry is on an answering-machine port with a
// recording, and the names cycle through distinct_names different ones.
void fill_ring(int distinct_names);

// id of the entry `depth` steps below the newest (0: the newest).
uint32_t id_at_depth(int depth);

// Writes the phonebook: every second one of the first 40 ring names is in
// book 0, and so is the number of every odd message (see add_messages).
void write_phonebook(int distinct_names, int messages);

// Puts that many messages on the answering machine, after fill_ring. Even
// messages have their call in the ring (spread over all depths), odd ones
// only in the phonebook. With newest_calls, every message was left by the
// newest call instead (all share its number and path), so every walk ends
// at its first entry.
void add_messages(int messages, bool newest_calls = false);

} // namespace bench

#endif
