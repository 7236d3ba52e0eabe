// Caller names for messages: the call-list search and the phonebook step.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "test_support.h"

namespace {

using testsupport::make_message;
using testsupport::pb_stats;

// Calls add_tam_call_name_from_call_log() directly and checks where a message's name comes from:
// first the call list, from the newest entry back, then the phonebook if no entry matches. A test
// fills the ring and the phonebook, name_step() runs the lookup on a new table at stack index 1,
// and name(), in_book() and has() read that table. Plug-in and simulator counters add up, so tests
// reset them before the step they measure. After each test, TearDown() checks that no lock is held
// and no name from the plug-in is unreleased.
CallLogEntry tam_entry(uint32_t id, uint8_t port, const char *name, const char *number,
                       const char *path) {
    CallLogEntry e = testsupport::make_entry(id, 1, port, name, number);
    testsupport::fill_field(e.path, sizeof e.path, path);
    return e;
}

void set_book_word(uint32_t book) {
    // A failed ASSERT leaves only this function, not the calling test.
    ASSERT_TRUE(testsupport::set_book_word(book));
}

class TamNames : public ::testing::Test {
  protected:
    void SetUp() override {
        L = testsupport::module_on_fresh_device();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        CallLogSimStats st;
        calllog_sim_get_stats(&st);
        EXPECT_EQ(st.lock_depth, 0);
        EXPECT_EQ(st.double_locks, 0u);
        EXPECT_EQ(pb_stats().outstanding, 0);
        // TearDown() also runs when SetUp() failed, and L may then be null.
        if (L)
            lua_close(L);
    }

    // The name step on a fresh table, which it leaves alone on the stack.
    void name_step(const TamCall &msg, int flag = 1) {
        lua_settop(L, 0);
        lua_newtable(L);
        add_tam_call_name_from_call_log(L, &msg, flag);
        // The function must leave the stack as it found it, with the table on top; the readers
        // below depend on index 1.
        ASSERT_EQ(lua_gettop(L), 1);
        ASSERT_TRUE(lua_istable(L, 1));
    }
    bool has(const char *key) {
        lua_getfield(L, 1, key);
        const bool present = !lua_isnil(L, -1);
        lua_pop(L, 1);
        return present;
    }
    std::string name() {
        lua_getfield(L, 1, "name");
        size_t len = 0;
        const char *s = lua_tolstring(L, -1, &len);
        // Keeps a missing name apart from an empty one, which is a valid outcome in several tests.
        std::string v = s ? std::string(s, len) : "<nil>";
        lua_pop(L, 1);
        return v;
    }
    int in_book() {
        lua_getfield(L, 1, "inBook");
        EXPECT_TRUE(lua_isnumber(L, -1));
        const int v = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return v;
    }
    lua_State *L = nullptr;
};

TEST_F(TamNames, EmptyNameOfTheMatchingEntryEndsTheSearch) {
    // The entry matches but has no name. It still counts as found, so the phonebook's "Book Name"
    // for the same number is not used, and an empty name gives inBook 0 without asking the
    // plug-in.
    const CallLogEntry e = tam_entry(1, 45, "", "0301", "/rec/1");
    testsupport::fill_ring(10, &e, 1);
    testsupport::write_phonebook("0\t0301\tBook Name\n");
    testsupport::pb_reset_stats();
    name_step(make_message(1, 1, "0301", "/rec/1"));
    EXPECT_EQ(name(), "");
    EXPECT_EQ(in_book(), 0);
    EXPECT_EQ(pb_stats().search_calls, 0);
    EXPECT_EQ(pb_stats().is_name_calls, 0);
}

TEST_F(TamNames, NewestMatchWinsAndIsLookedUpInTheSegmentsBook) {
    // Newest first. "Other" has a fitting port and path but another number, so the walk goes on to
    // "Newer" and never reaches "Older".
    const CallLogEntry ring[] = {tam_entry(3, 41, "Other", "0302", "/rec/1"),
                                 tam_entry(2, 45, "Newer", "0301", "/rec/1"),
                                 tam_entry(1, 45, "Older", "0301", "/rec/1")};
    testsupport::fill_ring(1, ring, 3); // wraps: 1, 0, 399
    set_book_word(3);
    // The number x can't match the message, so this line can only serve the test whether the name
    // is in book 3.
    testsupport::write_phonebook("3\tx\tNewer\n");
    testsupport::pb_reset_stats();
    calllog_sim_clear_log();
    name_step(make_message(1, 1, "0301", "/rec/1"));
    EXPECT_EQ(name(), "Newer");
    EXPECT_EQ(in_book(), 1);
    EXPECT_EQ(pb_stats().is_name_calls, 1);
    EXPECT_EQ(pb_stats().last_book, 3);
    EXPECT_EQ(pb_stats().search_calls, 0);
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    // One lock covers the whole walk rather than one for each entry.
    EXPECT_EQ(st.lock_count, 1u);
    EXPECT_EQ(st.entry_fetches, 2u) << "the walk ends at the first match";
}

TEST_F(TamNames, OnlyAnsweringMachinePortsMatch) {
    const struct {
        uint8_t port;
        bool match;
    } cases[] = {{39, false}, {40, true}, {49, true}, {50, false}, {5, false}};
    for (const auto &k : cases) {
        const CallLogEntry e = tam_entry(1, k.port, "Anna", "0301", "/rec/1");
        testsupport::fill_ring(0, &e, 1);
        name_step(make_message(1, 1, "0301", "/rec/1"));
        EXPECT_EQ(has("name"), k.match) << int(k.port);
    }
}

TEST_F(TamNames, PathAndNumberMustBothBeEqual) {
    const struct {
        const char *number, *path;
    } misses[] = {{"0301", "/rec/2"}, {"03011", "/rec/1"}, {"030", "/rec/1"}, {"0301", "/rec/"}};
    const CallLogEntry e = tam_entry(1, 45, "Anna", "0301", "/rec/1");
    testsupport::fill_ring(0, &e, 1);
    for (const auto &m : misses) {
        name_step(make_message(1, 1, m.number, m.path));
        EXPECT_FALSE(has("name")) << m.number << " " << m.path;
    }
}

// Texts compared a word at a time: a difference or an end at any byte, on
// either side of every word boundary, up to the ends of both spans.
TEST_F(TamNames, TextsDifferingAtAnyByteDoNotMatch) {
    TamCall m = make_message(1, 1, "", "");
    memset(m.number, '5', sizeof m.number);
    memset(m.path, 'p', sizeof m.path); // both fill their spans
    CallLogEntry same = tam_entry(1, 45, "Anna", "", "");
    // Copies 20 digits. The entry's number field is longer than the message's, so its next byte
    // still ends the text.
    memcpy(same.number, m.number, sizeof m.number);
    memcpy(same.path, m.path, sizeof m.path);
    for (size_t k = 0; k < sizeof m.path; ++k) {
        CallLogEntry e = same;
        e.path[k] = 'q';
        testsupport::fill_ring(0, &e, 1);
        name_step(m);
        EXPECT_FALSE(has("name")) << "path differs at " << k;
        e.path[k] = '\0'; // a shorter path
        testsupport::fill_ring(0, &e, 1);
        name_step(m);
        EXPECT_EQ(has("name"), false) << "path ends at " << k;
    }
    for (size_t k = 0; k <= sizeof m.number; ++k) {
        CallLogEntry e = same;
        e.number[k] = k < sizeof m.number ? 'x' : '6'; // at 20: one digit more
        testsupport::fill_ring(0, &e, 1);
        name_step(m);
        EXPECT_FALSE(has("name")) << "number differs at " << k;
    }
    // Numbers of 1 to 19 digits. The message keeps its old digits after the NUL and the entry has
    // a lone 5 there, so a comparison running past the end would see different bytes and miss the
    // match. At k = 19 that 5 lands at index 20, still inside the entry's field.
    for (size_t k = 1; k < sizeof m.number; ++k) {
        TamCall shorter = m;
        shorter.number[k] = '\0';
        CallLogEntry e = same;
        memset(e.number, 0, sizeof e.number);
        memset(e.number, '5', k);
        e.number[k + 1] = '5'; // bytes after the NUL do not count
        testsupport::fill_ring(0, &e, 1);
        name_step(shorter);
        EXPECT_EQ(name(), "Anna") << "numbers of " << k << " digits";
    }
    // The unchanged entry matches, which shows that the misses above came from the one altered
    // byte.
    testsupport::fill_ring(0, &same, 1);
    name_step(m);
    EXPECT_EQ(name(), "Anna");
}

TEST_F(TamNames, EmptyPathNeverMatches) {
    // Number and path are both equal, yet two empty paths are no match, so the name comes from the
    // phonebook.
    const CallLogEntry e = tam_entry(1, 45, "Entry", "0301", "");
    testsupport::fill_ring(0, &e, 1);
    testsupport::write_phonebook("0\t0301\tBook\n");
    name_step(make_message(1, 1, "0301", ""));
    EXPECT_EQ(name(), "Book");
    EXPECT_EQ(in_book(), 1);
}

// A message without a number is the call's that left it without one: the
// entry's number must be empty too.
TEST_F(TamNames, AnEmptyNumberMatchesAnEmptyNumberOnly) {
    const CallLogEntry with = tam_entry(2, 45, "Numbered", "0301", "/rec/1");
    const CallLogEntry without = tam_entry(1, 45, "Withheld", "", "/rec/1");
    CallLogEntry entries[] = {with, without};
    testsupport::fill_ring(0, entries, 2);
    name_step(make_message(1, 1, "", "/rec/1"));
    EXPECT_EQ(name(), "Withheld");
}

// A ring whose oldest position lies outside it is walked once through, all
// 400 positions from the newest down and round (with no round when the
// newest is 399): the call found last is the one just above the newest.
TEST_F(TamNames, AnOldestOutsideTheRingWalksEveryPositionOnce) {
    for (const int newest : {10, 399}) {
        const int last = (newest + 1) % CALL_LOG_RING_SIZE;
        for (int pos = 0; pos < CALL_LOG_RING_SIZE; ++pos) {
            const CallLogEntry e = pos == last ? tam_entry(12, 45, "Found last", "0301", "/rec/1")
                                               : tam_entry(static_cast<uint32_t>(pos + 100), 45,
                                                           "Other", "0999", "/rec/9");
            calllog_sim_put_entry(pos, &e);
        }
        calllog_sim_set_indices(newest, 500);
        calllog_sim_clear_log();
        name_step(make_message(1, 1, "0301", "/rec/1"));
        EXPECT_EQ(name(), "Found last") << newest;
        CallLogSimStats st;
        calllog_sim_get_stats(&st);
        EXPECT_EQ(st.entry_fetches, static_cast<uint32_t>(CALL_LOG_RING_SIZE)) << newest;
    }
}

TEST_F(TamNames, EmptyPositionEndsTheSearch) {
    const CallLogEntry other = tam_entry(3, 45, "Other", "0999", "/rec/9");
    const CallLogEntry match = tam_entry(1, 45, "Anna", "0301", "/rec/1");
    calllog_sim_put_entry(5, &other);
    calllog_sim_clear_entry(4);
    calllog_sim_put_entry(3, &match);
    // The walk starts at 5 and should end at 3, where the match is, but the cleared position 4
    // stops it first.
    calllog_sim_set_indices(5, 3);
    name_step(make_message(1, 1, "0301", "/rec/1"));
    EXPECT_FALSE(has("name"));
    EXPECT_EQ(pb_stats().search_calls, 1) << "a search without a match goes on to the phonebook";
}

// Fields that fill their span: compared and copied within it.
TEST_F(TamNames, FullFieldsCompareWithinTheirSpans) {
    const std::string twenty(20, '7');
    CallLogEntry e = tam_entry(1, 45, "", twenty.c_str(), "");
    memset(e.path, 'p', sizeof e.path);
    memset(e.name, 'n', sizeof e.name);
    calllog_sim_put_entry(0, &e);
    CallLogEntry longer = e;
    // This newer entry agrees in the first 20 digits and in the path. Only reading its 21st digit
    // shows the difference, and the walk must pass on to the older entry.
    longer.number[20] = '7'; // 21 digits: not the message's number
    longer.id = 2;
    memcpy(longer.name, "Longer", 7);
    calllog_sim_put_entry(1, &longer);
    calllog_sim_set_indices(1, 0);
    TamCall m = make_message(1, 1, "", "");
    memset(m.number, '7', sizeof m.number);
    memset(m.path, 'p', sizeof m.path);
    name_step(m);
    // The name field has no NUL, so the copy has to stop at its 96 bytes.
    EXPECT_EQ(name(), std::string(96, 'n'));
    EXPECT_EQ(in_book(), 0);
}

TEST_F(TamNames, PhonebookLookups) {
    // A table read row by row: its columns in reading order, not packed.
    const struct { // NOLINT(clang-analyzer-optin.performance.Padding)
        const char *number;
        uint32_t book_word;
        const char *phonebook;
        int searched_book;
        const char *looked_up, *name;
        int in_book;
    } cases[] = {
        {"**12", 3, "3\t12\tThree\n", 255, "12", "Three", 1},
        {"**12", 3, "0\t12\tZero\n", 255, "12", "Zero", 0},
        {"*12", 3, "3\t*12\tStar\n", 3, "*12", "Star", 1},
        {"0301", 2, "2\t0301\t\n", 2, "0301", "", 0},
        {"**", 0, "0\t\tNobody\n", 255, "", "Nobody", 1},
    };
    for (const auto &k : cases) {
        set_book_word(k.book_word);
        testsupport::write_phonebook(k.phonebook);
        testsupport::pb_reset_stats();
        name_step(make_message(1, 1, k.number, "/rec/1"));
        EXPECT_EQ(pb_stats().last_book, k.searched_book) << k.number;
        EXPECT_STREQ(pb_stats().last_number, k.looked_up);
        EXPECT_EQ(name(), k.name);
        EXPECT_EQ(in_book(), k.in_book) << k.number << " " << k.phonebook;
        EXPECT_EQ(pb_stats().free_calls, 1);
    }
}

TEST_F(TamNames, MissLeavesTheTableAsItWas) {
    testsupport::write_phonebook("0\t0301\tAnna\n");
    const struct {
        const char *number;
        int forced;
    } cases[] = {{"0999", PHONEBOOK_SIM_NORMAL_RESULT}, {"0301", 1}, {"0301", -1}};
    auto force = testsupport::pb_fn<void (*)(int)>("pb_sim_force_search_result");
    ASSERT_NE(force, nullptr);
    for (const auto &k : cases) {
        force(k.forced);
        testsupport::pb_reset_stats();
        lua_settop(L, 0);
        lua_newtable(L);
        // An existing name shows whether a miss writes to the table: it must neither be replaced
        // nor set to nil.
        lua_pushliteral(L, "keep");
        lua_setfield(L, -2, "name");
        const TamCall m = make_message(1, 1, k.number, "/rec/1");
        add_tam_call_name_from_call_log(L, &m, 1);
        EXPECT_EQ(name(), "keep") << k.number << " " << k.forced;
        EXPECT_FALSE(has("inBook"));
        EXPECT_EQ(pb_stats().free_calls, 0);
    }
    // Puts the normal search result back, so that later lookups aren't affected.
    force(PHONEBOOK_SIM_NORMAL_RESULT);
}

// A plug-in that answers "found" with no name leaves the table as it was,
// and nothing to release.
int found_without_name(int *, int *found, const char *, char **name, int *) {
    *found = 0;
    *name = nullptr;
    return 0;
}

TEST_F(TamNames, AFoundWithoutANameLeavesTheTableAsItWas) {
    if (!pbl_search_number)
        GTEST_SKIP() << "no phonebook plug-in";
    const pb_search_number_fn plugin = pbl_search_number;
    pbl_search_number = found_without_name;
    lua_settop(L, 0);
    lua_newtable(L);
    lua_pushliteral(L, "keep");
    lua_setfield(L, -2, "name");
    const TamCall m = make_message(1, 1, "0301", "/rec/1");
    add_tam_call_name_from_call_log(L, &m, 1);
    pbl_search_number = plugin;
    EXPECT_EQ(name(), "keep");
    EXPECT_FALSE(has("inBook"));
    EXPECT_EQ(pb_stats().free_calls, 0);
}

TEST_F(TamNames, WithoutTheFlagNoInBookAndNoPhonebookTest) {
    const CallLogEntry e = tam_entry(1, 45, "Anna", "0301", "/rec/1");
    testsupport::fill_ring(0, &e, 1);
    testsupport::write_phonebook("0\t0302\tBert\n0\tx\tAnna\n");
    // Only the value 1 asks for inBook; 2 and -1 behave like 0, so the flag is not a plain truth
    // value.
    for (int flag : {0, 2, -1}) {
        testsupport::pb_reset_stats();
        name_step(make_message(1, 1, "0301", "/rec/1"), flag);
        EXPECT_EQ(name(), "Anna");
        EXPECT_FALSE(has("inBook"));
        // The path still fits the entry but the number doesn't, so "Bert" comes from the
        // phonebook. That is the one name to release in the two steps.
        name_step(make_message(1, 1, "0302", "/rec/1"), flag);
        EXPECT_EQ(name(), "Bert");
        EXPECT_FALSE(has("inBook"));
        EXPECT_EQ(pb_stats().is_name_calls, 0) << flag;
        EXPECT_EQ(pb_stats().free_calls, 1);
    }
}

} // namespace
