// Entry tables: the field set, bounded texts, 32-bit integers and the
// display texts of length and date.
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

#include "calllist/calllist.h"
#include "calllist/ring.h"
#include "calllist_fixture.h"

namespace {

using calllisttest::entry;

// Selects a time zone for localtime_r; false when the zone is not installed
// (glibc would quietly fall back to UTC).
bool use_zone(const char *zone) {
    const std::string file = std::string("/usr/share/zoneinfo/") + zone;
    if (access(file.c_str(), R_OK) != 0)
        return false;
    // TZ belongs to the whole process and stays set after the test, so a test that compares dates
    // has to choose its zone first.
    setenv("TZ", zone, 1);
    // localtime_r is not required to reread TZ, so the change is applied here.
    tzset();
    return true;
}

// Works on one table at stack index 1: push converts a single entry and leaves it there, or a test
// moves an element of a query's result there. field, integer and contents then read it and leave
// the stack as they found it, so several reads can follow one push.
class Entries : public calllisttest::CallList {
  protected:
    // push_call_log_entry on an empty stack, under the lock as the queries
    // take it (through the ring helper); the table is left at index 1.
    void push(const CallLogEntry &e, int pos = 0, int with_in_book = 0) {
        lua_settop(L, 0);
        // The callback captures nothing and receives a single pointer, so this struct carries the
        // values to it.
        struct Args {
            lua_State *L;
            const CallLogEntry &e;
            int pos, with_in_book;
        } args = {L, e, pos, with_in_book};
        callloglua::ring_locked(
            [](void *p) {
                const Args &a = *static_cast<Args *>(p);
                // The keys are pushed once and their first index is handed on, so the conversion
                // can find them on the stack.
                const int keys = callloglua::push_entry_keys(a.L);
                callloglua::push_call_log_entry(a.L, keys, a.e, a.pos, a.with_in_book);
                lua_replace(a.L, keys); // the table alone, where the keys began
                // Drops the remaining keys, which lie above the table.
                lua_settop(a.L, keys);
            },
            &args);
        // A failed ASSERT leaves only push, not the test that called it.
        ASSERT_EQ(lua_gettop(L), 1);
        ASSERT_TRUE(lua_istable(L, 1));
    }
    std::string field(const char *key) {
        lua_getfield(L, 1, key);
        size_t len = 0;
        // The type is tested first because lua_tolstring would also turn a number into text.
        // Anything but a string comes back as its type name, such as "<nil>", so a missing key
        // differs from an empty text.
        const char *s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
        std::string v = s ? std::string(s, len) : std::string("<") + luaL_typename(L, -1) + ">";
        lua_pop(L, 1);
        return v;
    }
    double integer(const char *key) {
        lua_getfield(L, 1, key);
        EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << key;
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    // Every key of the table at index 1 with its value as text ("s:" for a
    // string, "n:" for a number).
    std::map<std::string, std::string> contents() {
        std::map<std::string, std::string> m;
        // A nil key makes lua_next start with the first pair.
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            EXPECT_EQ(lua_type(L, -2), LUA_TSTRING);
            const std::string key = lua_tostring(L, -2);
            if (lua_type(L, -1) == LUA_TSTRING) {
                size_t len = 0;
                const char *s = lua_tolstring(L, -1, &len);
                m[key] = "s:" + std::string(s, len);
            } else if (lua_type(L, -1) == LUA_TNUMBER) {
                m[key] = "n:" + std::to_string(static_cast<long long>(lua_tonumber(L, -1)));
            } else {
                m[key] = luaL_typename(L, -1);
            }
            // Pops the value only; lua_next needs the key to find the next pair.
            lua_pop(L, 1);
        }
        return m;
    }
};

// Gives the text and number fields nonzero values that mostly differ, so that swapped or missing
// fields show up in the comparison.
CallLogEntry full_entry() {
    CallLogEntry e = testsupport::make_entry(4711, 1, 12, "Anna Alt", "0301234");
    e.chargeunits = 3;
    e.duration = 125;
    e.msn_type = 2;
    e.date = 1362492420; // 2013-03-05 14:07 UTC
    testsupport::fill_field(e.msn, sizeof e.msn, "555");
    testsupport::fill_field(e.number_type, sizeof e.number_type, "national");
    testsupport::fill_field(e.port_name, sizeof e.port_name, "Line 2");
    testsupport::fill_field(e.msn_name, sizeof e.msn_name, "Office");
    testsupport::fill_field(e.path, sizeof e.path, "/data/tam/rec.7");
    return e;
}

TEST_F(Entries, TableHoldsEveryFieldOnce) {
    ASSERT_TRUE(use_zone("UTC"));
    const CallLogEntry e = full_entry();
    testsupport::fill_ring(0, &e, 1);
    testsupport::write_phonebook("0\t1\tAnna Alt\n");
    // The length of 125 s shows as 0:03, since 125 / 60 + 1 is 3.
    std::map<std::string, std::string> expected = {
        {"name", "s:Anna Alt"},   {"number_type", "s:national"},
        {"port", "n:12"},         {"number", "s:0301234"},
        {"chargeunits", "n:3"},   {"port_name", "s:Line 2"},
        {"duration", "s:0:03"},   {"date", "s:05.03.13 14:07"},
        {"call_type", "n:1"},     {"path", "s:/data/tam/rec.7"},
        {"msn", "s:555"},         {"msn_type", "n:2"},
        {"msn_name", "s:Office"}, {"id", "n:4711"},
    };
    call("GetAll", {7});
    lua_rawgeti(L, 1, 1);
    // Puts the first entry in place of the result list, because contents reads index 1.
    lua_replace(L, 1);
    EXPECT_EQ(contents(), expected);

    // Flag 1 adds this one key and leaves the other fourteen as they were.
    expected["inBook"] = "n:1";
    call("GetAll", {7, 1});
    lua_rawgeti(L, 1, 1);
    lua_replace(L, 1);
    EXPECT_EQ(contents(), expected);
}

TEST_F(Entries, EmptyTextsAreEmptyStrings) {
    push(testsupport::make_entry(1, 1, 0, "", ""));
    for (const char *key :
         {"name", "number_type", "number", "port_name", "path", "msn", "msn_name"})
        EXPECT_EQ(field(key), "") << key;
}

// A text field without a NUL gives its whole span, never a byte beyond it.
TEST_F(Entries, TextsStopAtTheirSpans) {
    // A proper entry and both indices come first, so that position 20 is in the ring when its slot
    // is overwritten in place.
    const CallLogEntry blank = entry(1, 1);
    calllog_sim_put_entry(20, &blank);
    calllog_sim_set_indices(20, 20);
    CallLogEntry *slot = calllog_sim_entry_slot(20);
    ASSERT_NE(slot, nullptr);
    // Every byte is set, so no NUL is left to end a text early, and a read past a span picks up a
    // '#' or a neighbour's letter.
    memset(slot, '#', sizeof *slot);
    const struct {
        char *field;
        size_t span;
        char fill;
        const char *key;
    } texts[] = {
        {slot->number, 33, 'n', "number"},       {slot->msn, 24, 'm', "msn"},
        {slot->name, 96, 'a', "name"},           {slot->number_type, 32, 't', "number_type"},
        {slot->port_name, 65, 'p', "port_name"}, {slot->msn_name, 21, 'o', "msn_name"},
        {slot->path, 128, 'r', "path"},
    };
    for (const auto &t : texts)
        memset(t.field, t.fill, t.span);
    // The fill left 0x23 in every byte of the type, which mask 7 would not pass.
    slot->call_type = 1;
    slot->port = 1;
    // The phonebook name has exactly 96 letters, so a name cut short or read too far would not be
    // found.
    testsupport::write_phonebook(("0\t1\t" + std::string(96, 'a') + "\n").c_str());
    testsupport::pb_reset_stats();
    call("GetAll", {7, 1});
    ASSERT_EQ(lua_objlen(L, 1), 1u);
    for (const auto &t : texts)
        EXPECT_EQ(text(1, t.key), std::string(t.span, t.fill)) << t.key;
    EXPECT_EQ(number(1, "inBook"), 1) << "the phonebook gets the whole 96-byte name";
    EXPECT_EQ(inBookCache[20], 1);
    EXPECT_EQ(testsupport::pb_stats().is_name_calls, 1);
}

TEST_F(Entries, IntegersAre32BitAsOnTheDevice) {
    // The id has its top bit set and turns negative, while the port and the charge units are
    // narrower unsigned fields and stay positive: 0x8000 gives 32768.
    CallLogEntry e = entry(0x80000000u, 1, 128);
    e.chargeunits = 0x8000;
    push(e);
    EXPECT_EQ(integer("id"), -2147483648.0);
    EXPECT_EQ(integer("port"), 128);
    EXPECT_EQ(integer("chargeunits"), 32768);

    e = entry(0xffffffffu, 0x80000000u, 255);
    e.chargeunits = 0xffff;
    push(e);
    EXPECT_EQ(integer("id"), -1);
    EXPECT_EQ(integer("port"), 255);
    EXPECT_EQ(integer("chargeunits"), 65535);
    EXPECT_EQ(integer("call_type"), -2147483648.0);

    push(entry(0x7fffffffu, 0xffffffffu));
    EXPECT_EQ(integer("id"), 2147483647);
    EXPECT_EQ(integer("call_type"), -1);
}

TEST_F(Entries, PortAndMsnTypeFollowTheirTables) {
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 0xffffffffu}) {
        push(entry(1, type, 200));
        // Types 2 and 3 show -1 in place of the stored port.
        EXPECT_EQ(integer("port"), type == 2 || type == 3 ? -1 : 200) << "call_type " << type;
    }
    // Only 0 to 3 pass; other stored values show as 0, including those with the top bit set.
    const struct {
        uint32_t stored;
        double shown;
    } msn_types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {0x80000000u, 0}, {0xffffffffu, 0}};
    for (const auto &m : msn_types) {
        CallLogEntry e = entry(1, 1);
        e.msn_type = m.stored;
        push(e);
        EXPECT_EQ(integer("msn_type"), m.shown) << "msn_type " << m.stored;
    }
}

TEST_F(Entries, DurationRoundsStartedMinutesUp) {
    // The minutes are s / 60 + 1, so a full minute already counts as the next: 60 s gives 2 and
    // 3540 s gives 60, shown as 1:00. Zero seconds is the exception and stays 0:00. For 0xfffffff0
    // the product is 4294967340, which wraps to 44 s and thus no minutes.
    const struct {
        uint32_t seconds;
        const char *text;
    } cases[] = {
        {0, "0:00"},
        {1, "0:01"},
        {59, "0:01"},
        {60, "0:02"},
        {119, "0:02"},
        {120, "0:03"},
        {3539, "0:59"},
        {3540, "1:00"},
        {3599, "1:00"},
        {3600, "1:01"},
        {35999999, "10000:00"},
        {36000000, "10000:01"},
        {359999999, "100000:0"}, // cut to 8 characters
        {0xffffffefu, "1193046:"},
        {0xfffffff0u, "0:00"}, // (s / 60 + 1) * 60 wraps in 32 bits, as on the device
        {0xffffffffu, "0:00"},
    };
    for (const auto &c : cases) {
        CallLogEntry e = entry(1, 1);
        e.duration = c.seconds;
        push(e);
        EXPECT_EQ(field("duration"), c.text) << c.seconds << " s";
    }
}

// Types 5 and above are running: their length is the time since date.
TEST_F(Entries, RunningCallsShowTheTimeSoFar) {
    // Taken once for all cases. The starts are chosen with room to the next minute: 30 s ago still
    // shows 0:01 if the test takes up to 29 s more.
    const int32_t now = static_cast<int32_t>(time(nullptr));
    for (uint32_t type : {0u, 1u, 4u, 5u, 6u, 7u, 0xffffffffu}) {
        CallLogEntry e = entry(1, type);
        // A finished call shows this stored hour as 1:01, a running one ignores it. Type
        // 0xffffffff counts as running, so the type is compared unsigned.
        e.duration = 3600;
        e.date = now - 30;
        push(e);
        EXPECT_EQ(field("duration"), type < 5 ? "1:01" : "0:01") << "call_type " << type;
    }
    // The time since the start goes through the same rounding, so 3540 s gives 1:00. A start in
    // the future gives 0:00, not a negative or huge length.
    const struct {
        int32_t date;
        const char *text;
    } cases[] = {
        {now - 3540, "1:00"},
        {now - 3600, "1:01"},
        {now + 1000, "0:00"}, // a start in the future
        {2147483647, "0:00"},
    };
    for (const auto &c : cases) {
        CallLogEntry e = entry(1, 5);
        e.date = c.date;
        push(e);
        EXPECT_EQ(field("duration"), c.text) << "date " << c.date;
    }
}

TEST_F(Entries, DateIsLocalTime) {
    // The year is shown by its last two digits, so 1901 and 2001 would look alike, and negative
    // dates lie before 1970. Around the Berlin clock changes one second moves the text from 01:59
    // to 03:00 and from 02:59 back to 02:00.
    const struct {
        const char *zone;
        int32_t date;
        const char *text;
    } cases[] = {
        {"UTC", 0, "01.01.70 00:00"},
        {"UTC", 1362492420, "05.03.13 14:07"},
        {"UTC", 946684799, "31.12.99 23:59"}, // tm_year 99
        {"UTC", 946684800, "01.01.00 00:00"}, // tm_year 100
        {"UTC", 2147483647, "19.01.38 03:14"},
        {"UTC", -2147483647 - 1, "13.12.01 20:45"},
        {"Europe/Berlin", 1362492420, "05.03.13 15:07"},
        {"Europe/Berlin", 946684799, "01.01.00 00:59"},
        // Summer time starts at 01:00 UTC on 2013-03-31 and ends at 01:00
        // UTC on 2013-10-27.
        {"Europe/Berlin", 1364691599, "31.03.13 01:59"},
        {"Europe/Berlin", 1364691600, "31.03.13 03:00"},
        {"Europe/Berlin", 1382835599, "27.10.13 02:59"},
        {"Europe/Berlin", 1382835600, "27.10.13 02:00"},
        {"America/New_York", 1362492420, "05.03.13 09:07"},
    };
    for (const auto &c : cases) {
        // The zone is set anew for each case, and one that is not installed fails the test, since
        // UTC times would otherwise be compared.
        ASSERT_TRUE(use_zone(c.zone)) << c.zone << " is not installed (tzdata)";
        CallLogEntry e = entry(1, 1);
        e.date = c.date;
        push(e);
        EXPECT_EQ(field("date"), c.text) << c.zone << " " << c.date;
    }
}

} // namespace
