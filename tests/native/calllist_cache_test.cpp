// Phonebook answers: "inBook", the cache of answers per ring position and
// the number of questions a query puts to the phonebook.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "calllist/calllist.h"
#include "calllist/ring.h"
#include "calllist_fixture.h"

namespace {

using calllisttest::entry;
using testsupport::pb_stats;

CallLogEntry named(uint32_t id, const char *name) {
    return entry(id, 1, 1, "", name);
}

class Cache : public calllisttest::CallList {
  protected:
    void SetUp() override {
        CallList::SetUp();
        testsupport::write_phonebook("0\tx\tAnna\n0\ty\tCarl\n3\tz\tBert\n");
        testsupport::pb_reset_stats();
    }
    void fill_cache(int32_t value) {
        for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos)
            inBookCache[pos] = value;
    }
};

// Names that differ by case or a trailing space are different names.
TEST_F(Cache, EachQueryAsksOncePerDistinctName) {
    const char *const names[] = {"Anna", "Bert", "anna", "Anna ", "", "Carl"};
    std::vector<CallLogEntry> ring;
    for (uint32_t i = 0; i < 60; ++i)
        ring.push_back(named(i + 1, names[i % 6]));
    testsupport::fill_ring(30, ring.data(), static_cast<int>(ring.size()));
    calllog_sim_set_firstsave(9);
    const struct {
        const char *fn;
        std::initializer_list<double> args;
        size_t stored;
    } queries[] = {
        {"GetAll", {7, 1}, 60},
        {"GetAll", {7, 7}, 60},
        {"GetAllSince", {7, 0, 9, 1}, 60},
        {"GetAllSince", {7, 99, 8, 1}, 60},
        {"GetFirstN", {400, 7, 1}, 60},
        {"GetRange", {0, 400, 7, 1}, 60},
        {"GetRange", {6, 400, 7, 1}, 54},
    };
    for (const auto &q : queries) {
        fill_cache(1); // stale answers from before must not count
        testsupport::pb_reset_stats();
        call(q.fn, q.args);
        ASSERT_EQ(lua_objlen(L, 1), q.stored) << q.fn;
        EXPECT_EQ(pb_stats().is_name_calls, 5) << q.fn;
        for (int i = 1; i <= static_cast<int>(q.stored); ++i) {
            const std::string name = text(i, "name");
            EXPECT_EQ(number(i, "inBook"), name == "Anna" || name == "Carl" ? 1 : 0)
                << q.fn << " entry " << i << " '" << name << "'";
        }
    }
}

// Names of the same hash (FNV-1a: "glbvs" and "yacxa" of one length,
// "nkohz" and "aaaaga" of two) are told apart by their bytes and lengths:
// each is asked once, and only the one in the book is in it.
TEST_F(Cache, NamesOfTheSameHashAreToldApart) {
    testsupport::write_phonebook("0\tx\tyacxa\n0\ty\taaaaga\n");
    const char *const names[] = {"glbvs", "yacxa", "nkohz", "aaaaga"};
    std::vector<CallLogEntry> ring;
    for (uint32_t i = 0; i < 8; ++i)
        ring.push_back(named(i + 1, names[i % 4]));
    testsupport::fill_ring(7, ring.data(), static_cast<int>(ring.size()));
    testsupport::pb_reset_stats();
    call("GetAll", {7, 1});
    ASSERT_EQ(lua_objlen(L, 1), 8u);
    EXPECT_EQ(pb_stats().is_name_calls, 4);
    for (int i = 1; i <= 8; ++i) {
        const std::string name = text(i, "name");
        EXPECT_EQ(number(i, "inBook"), name == "yacxa" || name == "aaaaga" ? 1 : 0) << name;
    }
}

TEST_F(Cache, SlotsOfEveryEntryWithTheName) {
    std::vector<CallLogEntry> ring; // positions 10 down to 0, 399 down to 300
    for (uint32_t i = 0; i < 111; ++i)
        ring.push_back(named(i, "Other"));
    const struct {
        int pos;
        const char *name;
    } special[] = {{10, "Anna"}, {300, "Anna"}, {5, "anna"}, {350, "Anna "}, {0, ""}};
    auto index_of = [](int pos) { return pos <= 10 ? 10 - pos : 10 + 400 - pos; };
    for (const auto &s : special)
        testsupport::fill_field(ring[index_of(s.pos)].name, sizeof ring[0].name, s.name);
    testsupport::fill_ring(10, ring.data(), static_cast<int>(ring.size()));
    call("GetAll", {7, 1});
    EXPECT_EQ(pb_stats().is_name_calls, 4);
    EXPECT_EQ(inBookCache[10], 1);
    EXPECT_EQ(inBookCache[300], 1);
    EXPECT_EQ(inBookCache[5], 0);
    EXPECT_EQ(inBookCache[350], 0);
    EXPECT_EQ(inBookCache[0], -1) << "an empty name is never filled";
    EXPECT_EQ(inBookCache[1], 0);
    EXPECT_EQ(inBookCache[399], 0);
    for (int pos : {11, 200, 299})
        EXPECT_EQ(inBookCache[pos], -1) << pos << " is outside the ring's entries";
}

// The fill walks the ring as the query does: an empty position ends it.
TEST_F(Cache, FillStopsAtAnEmptyPosition) {
    std::vector<CallLogEntry> ring;
    for (uint32_t i = 0; i < 21; ++i)
        ring.push_back(named(i, "Anna"));
    testsupport::fill_ring(20, ring.data(), 21);
    calllog_sim_clear_entry(15);
    call("GetAll", {7, 1});
    EXPECT_EQ(lua_objlen(L, 1), 5u);
    EXPECT_EQ(pb_stats().is_name_calls, 1);
    for (int pos = 0; pos <= 20; ++pos)
        EXPECT_EQ(inBookCache[pos], pos > 15 ? 1 : -1) << pos;
}

TEST_F(Cache, OnlyFlagsWithBit1AskAndTouchTheCache) {
    const CallLogEntry ring[] = {named(2, "Anna"), named(1, "Nobody")};
    testsupport::fill_ring(1, ring, 2);
    for (double flags : {1.0, 3.0, 5.0, 7.0, -1.0}) {
        fill_cache(7);
        testsupport::pb_reset_stats();
        call("GetAll", {7, flags});
        EXPECT_TRUE(has(1, "inBook") && has(2, "inBook")) << "flags " << flags;
        EXPECT_EQ(pb_stats().is_name_calls, 2) << "flags " << flags;
        EXPECT_EQ(inBookCache[1], 1);
        EXPECT_EQ(inBookCache[0], 0);
        EXPECT_EQ(inBookCache[2], -1) << "cleared before the walk";
    }
    for (double flags : {0.0, 2.0, 4.0, 6.0, 8.0}) {
        fill_cache(7);
        testsupport::pb_reset_stats();
        call("GetAll", {7, flags});
        EXPECT_FALSE(has(1, "inBook") || has(2, "inBook")) << "flags " << flags;
        EXPECT_EQ(pb_stats().is_name_calls, 0) << "flags " << flags;
        EXPECT_EQ(inBookCache[1], 7);
        EXPECT_EQ(inBookCache[2], 7);
    }
}

// push_call_log_entry on its own, with the cache as a query left it.
TEST_F(Cache, ConversionUsesAFilledSlotWithoutAsking) {
    const CallLogEntry ring[] = {named(3, "Nobody"), named(2, "Anna"), named(1, "")};
    testsupport::fill_ring(2, ring, 3);
    const struct {
        int pos;
        int32_t slot;
        int flag;
        int in_book; // -2: no "inBook" key
        int asked;
        int32_t slot_after;
    } cases[] = {
        {2, 1, 1, 1, 0, 1},    // "Nobody", cached as in the book
        {1, 0, 1, 0, 0, 0},    // "Anna", cached as not in the book
        {0, 1, 1, 0, 0, 1},    // empty name: 0, slot untouched
        {0, -1, 1, 0, 0, -1},  // empty name: never filled
        {1, -1, 1, 1, 1, 1},   // asked, then cached
        {2, -1, 1, 0, 1, 0},   // asked, then cached
        {1, -1, 0, -2, 0, -1}, // no "inBook": nothing asked, nothing stored
        {1, -1, 2, -2, 0, -1}, {1, -1, 3, -2, 0, -1}, {1, -1, -1, -2, 0, -1},
    };
    for (const auto &c : cases) {
        fill_cache(-1);
        inBookCache[c.pos] = c.slot;
        testsupport::pb_reset_stats();
        lua_settop(L, 0);
        struct Args {
            lua_State *L;
            int pos, flag;
        } args = {L, c.pos, c.flag};
        // Under the lock as the queries take it, through the ring helper.
        callloglua::ring_locked(
            [](void *p) {
                const Args &a = *static_cast<Args *>(p);
                const int keys = callloglua::push_entry_keys(a.L);
                callloglua::push_call_log_entry(a.L, keys, *calllog_sim_entry_slot(a.pos), a.pos,
                                                a.flag);
                lua_replace(a.L, keys); // the table alone, where the keys began
                lua_settop(a.L, keys);
            },
            &args);
        lua_getfield(L, 1, "inBook");
        if (c.in_book == -2) {
            EXPECT_TRUE(lua_isnil(L, -1)) << "pos " << c.pos << " flag " << c.flag;
        } else {
            EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
            EXPECT_EQ(lua_tonumber(L, -1), c.in_book) << "pos " << c.pos << " slot " << c.slot;
        }
        EXPECT_EQ(pb_stats().is_name_calls, c.asked) << "pos " << c.pos << " slot " << c.slot;
        EXPECT_EQ(inBookCache[c.pos], c.slot_after) << "pos " << c.pos << " slot " << c.slot;
    }
}

std::vector<std::string> g_asked;
pb_is_name_in_book_fn g_plugin_is_name = nullptr;

int recording_is_name(int book, const char *name, int reserved) {
    g_asked.push_back(name);
    return g_plugin_is_name(book, name, reserved);
}

// The bytes of a name field up to its NUL or its span's end.
std::string name_of(const CallLogEntry &e) {
    return std::string(e.name, strnlen(e.name, sizeof e.name));
}

// A full wrapped ring of many names, some repeated, some equal but for one
// byte, some filling their span; queries that convert all, some or a
// window of the entries. The questions are those a walk per name asks, in
// the same order, and every slot ends as such walks leave it.
TEST_F(Cache, SlotsAndQuestionsAsAWalkPerNameLeavesThem) {
    if (!pbl_is_name_in_book)
        GTEST_SKIP() << "no phonebook plug-in";
    std::string book;
    std::vector<CallLogEntry> ring;
    for (uint32_t i = 0; i < CALL_LOG_RING_SIZE; ++i) {
        char name[sizeof ring[0].name + 1];
        if (i % 50 == 7) {
            memset(name, 'W', sizeof ring[0].name); // no NUL in the span
            name[sizeof ring[0].name - 1] = static_cast<char>('a' + i % 3);
            name[sizeof ring[0].name] = '\0';
        } else if (i % 9 == 0) {
            snprintf(name, sizeof name, "%s", i % 2 ? "" : "Anna");
        } else {
            snprintf(name, sizeof name, "Name %03u%s", i % 173, i % 5 == 0 ? " " : "");
        }
        CallLogEntry e = entry(i + 1, 1 + i % 4, 1, "", "");
        memcpy(e.name, name, sizeof e.name);
        ring.push_back(e);
        if (i % 3 == 0 && name[0])
            book += "0\tx\t" + name_of(e) + "\n";
    }
    testsupport::write_phonebook(book);
    testsupport::fill_ring(123, ring.data(), static_cast<int>(ring.size()));
    g_plugin_is_name = pbl_is_name_in_book;
    pbl_is_name_in_book = recording_is_name;
    const struct {
        const char *fn;
        std::initializer_list<double> args;
    } queries[] = {
        {"GetAll", {7, 1}},
        {"GetAll", {1, 1}},
        {"GetRange", {150, 60, 6, 1}},
        {"GetFirstN", {30, 7, 1}},
    };
    for (const auto &q : queries) {
        g_asked.clear();
        call(q.fn, q.args);
        const int stored = static_cast<int>(lua_objlen(L, 1));
        ASSERT_GT(stored, 0) << q.fn;
        std::vector<std::string> expected_asked;
        for (int i = 1; i <= stored; ++i) {
            const std::string name = text(i, "name");
            bool seen = name.empty();
            for (const std::string &n : expected_asked)
                seen = seen || n == name;
            if (!seen)
                expected_asked.push_back(name);
        }
        EXPECT_EQ(g_asked, expected_asked) << q.fn;
        for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos) {
            const std::string name = name_of(*calllog_sim_entry_slot(pos));
            int32_t slot = -1;
            for (const std::string &n : expected_asked)
                if (n == name)
                    slot = isInFonBuch(name.c_str());
            EXPECT_EQ(inBookCache[pos], slot) << q.fn << " pos " << pos << " '" << name << "'";
        }
    }
    pbl_is_name_in_book = g_plugin_is_name;
}

TEST_F(Cache, BookWordIsReadAtEachQuestion) {
    const CallLogEntry e = named(1, "Bert");
    testsupport::fill_ring(0, &e, 1);
    calllisttest::set_book_word(3);
    call("GetAll", {7, 1});
    EXPECT_EQ(number(1, "inBook"), 1);
    EXPECT_EQ(pb_stats().last_book, 3);
    EXPECT_EQ(pb_stats().last_reserved, 0);
    calllisttest::set_book_word(0);
    call("GetAll", {7, 1});
    EXPECT_EQ(number(1, "inBook"), 0);
    EXPECT_EQ(pb_stats().last_book, 0);
}

TEST_F(Cache, IsInFonBuchAnswersFromThePlugin) {
    EXPECT_EQ(isInFonBuch("Anna"), 1);
    EXPECT_EQ(isInFonBuch("Carl"), 1);
    EXPECT_EQ(isInFonBuch("anna"), 0);
    EXPECT_EQ(isInFonBuch("Bert"), 0) << "in book 3, not in book 0";
    EXPECT_EQ(pb_stats().is_name_calls, 4);
}

} // namespace
