/*
 * Fills the simulated device with data computed from an entry's depth or a message's number, so
 * each run sees the same content. fill_ring resets the simulation and writes all ring entries,
 * write_phonebook replaces the phonebook, and add_messages adds the messages and patches ring
 * entries to match some of them. The patches stay until the next fill_ring, so that has to run
 * again before a different set of messages. The number and name helpers are shared, which keeps
 * ring, phonebook and messages in agreement.
 */
#include "device.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "calllog_sim.h"
#include "phonebook_sim.h"

namespace bench {
namespace {

// The id of the oldest entry; the newest is 399 higher.
constexpr uint32_t kFirstId = 70000;
constexpr int32_t kNewestDate = 1700000000; // November 2023

// Cut to the field's span, NUL included.
template <size_t N> void set_text(char (&field)[N], const char *text) {
    memset(field, 0, N);
    const size_t length = strlen(text);
    // Text of N bytes or more is cut to N - 1, which leaves the last zero of the memset as the
    // terminator.
    memcpy(field, text, length < N ? length : N - 1);
}

int pos_at_depth(int depth) {
    // Adding kRingEntries keeps the dividend from going negative: depth 123 gives position 0,
    // depth 124 gives 399 and depth 399 gives 124.
    return (kNewestPos - depth + kRingEntries) % kRingEntries;
}

void ring_name(int j, char (&out)[32]) {
    snprintf(out, sizeof out, "Caller %04d Example", j);
}

void message_number(int m, char (&out)[24]) {
    snprintf(out, sizeof out, "0309876%04d", m);
}

void message_path(int m, char (&out)[64]) {
    snprintf(out, sizeof out, "/var/tam/rec/rec.0.%03d", m);
}

CallLogEntry ring_entry(int depth, int distinct_names) {
    static const uint32_t kTypes[] = {1, 2, 4, 1, 3, 4, 1};
    static const uint8_t kPorts[] = {0, 1, 2, 3, 10, 11, 20};
    CallLogEntry e;
    // Clears the whole entry, so path stays empty for those without a recording.
    memset(&e, 0, sizeof e);
    e.id = id_at_depth(depth);
    e.call_type = kTypes[depth % 7];
    // Holds for depths 5, 13, 21 and so on. Depth 5 gets port 45, depth 13 port 43.
    const bool tam = depth % 8 == 5;
    e.port = tam ? static_cast<uint8_t>(40 + depth % 10) : kPorts[depth % 7];
    char text[64];
    snprintf(text, sizeof text, "0301111%04d", depth);
    set_text(e.number, text);
    e.chargeunits = static_cast<uint16_t>(depth % 7);
    e.duration = static_cast<uint32_t>(17 + depth * 13);
    e.msn_type = static_cast<uint32_t>(depth % 4);
    set_text(e.msn, "5551234");
    e.date = kNewestDate - depth * 3600;
    char name[32];
    // With 10 distinct names, depths 0, 10 and 20 share the name of j = 0.
    ring_name(depth % distinct_names, name);
    set_text(e.name, name);
    set_text(e.number_type, "national");
    set_text(e.port_name, tam ? "Answering machine" : "Phone 1");
    set_text(e.msn_name, "Home office");
    if (tam) {
        snprintf(text, sizeof text, "/var/tam/old/rec.1.%03d", depth);
        set_text(e.path, text);
    }
    return e;
}

void reload_phonebook() {
    // Looked up at run time, so a process without this symbol just skips the reload.
    if (auto reload = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "pb_sim_reload")))
        reload();
}

} // namespace

uint32_t id_at_depth(int depth) {
    // Depth 0 gives 70399 and depth 399 gives 70000; depth must stay within the ring.
    return kFirstId + static_cast<uint32_t>(kRingEntries - 1 - depth);
}

void fill_ring(int distinct_names) {
    calllog_sim_reset();
    for (int depth = 0; depth < kRingEntries; ++depth) {
        const CallLogEntry e = ring_entry(depth, distinct_names);
        calllog_sim_put_entry(pos_at_depth(depth), &e);
    }
    calllog_sim_set_indices(kNewestPos, pos_at_depth(kRingEntries - 1));
    calllog_sim_set_firstsave(kFirstsave);
}

void write_phonebook(int distinct_names, int messages) {
    std::string text;
    char line[96];
    // Writes 20 names when there are 40 or more, but only 0, 2, 4, 6 and 8 when there are 10. Each
    // line carries the number that ring_entry gives the entry at depth j.
    for (int j = 0; j < 40 && j < distinct_names; j += 2) {
        char name[32];
        ring_name(j, name);
        snprintf(line, sizeof line, "0\t0301111%04d\t%s\n", j, name);
        text += line;
    }
    for (int m = 1; m < messages; m += 2) {
        char number[24];
        message_number(m, number);
        snprintf(line, sizeof line, "0\t%s\tBook Caller %04d\n", number, m);
        text += line;
    }
    auto put = [](FILE *f, void *t) { return fputs(static_cast<const char *>(t), f) < 0 ? 1 : 0; };
    calllog_sim_write_phonebook(put, text.data(), nullptr, 0);
    // Follows the write, so that a reload finds the new contents.
    reload_phonebook();
}

void add_messages(int messages, bool newest_calls) {
    calllog_sim_clear_messages();
    for (int m = 0; m < messages; ++m) {
        TamCall c;
        memset(&c, 0, sizeof c);
        // The index has 8 bits, so it stays unique for up to 256 messages.
        c.index = static_cast<uint8_t>(m);
        c.duration = static_cast<uint32_t>(5 + m * 11);
        c.is_new = m % 3 == 0;
        c.tam = 0;
        char number[24];
        message_number(newest_calls ? 0 : m, number);
        set_text(c.number, number);
        char path[64];
        message_path(newest_calls ? 0 : m, path);
        set_text(c.path, path);
        set_text(c.called_pty, "5551234");
        c.day = static_cast<uint8_t>(1 + m % 28);
        c.month = 11;
        c.year = 23;
        c.hour = static_cast<uint8_t>(m % 24);
        c.minute = static_cast<uint8_t>(m % 60);
        calllog_sim_add_message(&c);
        // Skips only the ring patch, as the message itself is already added. With newest_calls one
        // patch, for message 0, serves them all.
        if (newest_calls ? m != 0 : m % 2 != 0)
            continue;
        // The call that left the message, on the machine's port.
        const int depth = newest_calls ? 0 : m * kRingEntries / messages;
        // Even messages spread over the ring: of 10 messages, number 2 goes to depth 2 * 400 / 10
        // = 80 and number 8 to depth 320. The slot is edited in place, so its id, date and name
        // stay as fill_ring set them.
        CallLogEntry *e = calllog_sim_entry_slot(pos_at_depth(depth));
        e->port = 40;
        set_text(e->number, number);
        set_text(e->path, path);
    }
}

} // namespace bench
