#include <string.h>
#include <time.h>

#include "calllist/calllist.h"
#include "calllist/in_book_cache.h"
#include "callloglua.h"
#include "module/display_text.h"
#include "module/table_fields.h"

namespace callloglua {
namespace {

// Seconds the call lasted, or has lasted so far for a running call (type 5
// and above). A start in the future shows as 0 rather than wrapping around.
uint32_t call_seconds(const CallLogEntry &e) {
    if (e.call_type < 5)
        return e.duration;
    const long long elapsed = static_cast<long long>(time(nullptr)) - e.date;
    return elapsed < 0 ? 0 : static_cast<uint32_t>(elapsed);
}

// The keys, in the order of kEntryKeys.
enum EntryKey {
    kName,
    kInBook,
    kNumberType,
    kPort,
    kNumber,
    kChargeunits,
    kPortName,
    kDuration,
    kDate,
    kCallType,
    kPath,
    kMsn,
    kMsnType,
    kMsnName,
    kId,
    kEntryFields
};

constexpr char kEntryKeys[] = "name\0inBook\0number_type\0port\0number\0chargeunits\0port_name\0"
                              "duration\0date\0call_type\0path\0msn\0msn_type\0msn_name\0id\0";

void set_duration_field(lua_State *L, int keys, const CallLogEntry &e) {
    char text[kDurationText];
    set_lstring_field(L, keys + kDuration, text, format_duration(call_seconds(e), text));
}

void set_date_field(lua_State *L, int keys, const CallLogEntry &e) {
    const time_t when = e.date;
    struct tm tm;
    // Zeroed only if it fails, which a 32-bit date never makes it do: a
    // memset of every entry's tm cost the device's C library more than the
    // call's own set-up.
    if (!localtime_r(&when, &tm))
        memset(&tm, 0, sizeof tm);
    const int year = tm.tm_year >= 100 ? tm.tm_year - 100 : tm.tm_year;
    char text[kDateText];
    const size_t length = format_date(tm.tm_mday, tm.tm_mon + 1, year, tm.tm_hour, tm.tm_min, text);
    set_lstring_field(L, keys + kDate, text, length);
}

// The phonebook answer for the entry at pos, from the cache when a query has
// already asked for this name.
int in_book(const CallLogEntry &e, int pos) {
    if (e.name[0] == '\0')
        return 0;
    if (inBookCache[pos] != kNoAnswer)
        return inBookCache[pos];
    char name[sizeof e.name + 1];
    copy_field(name, e.name, sizeof e.name);
    const int answer = isInFonBuch(name);
    set_in_book_cache_for_name(e.name, answer);
    return answer;
}

int32_t lua_port(const CallLogEntry &e) {
    return e.call_type == 2 || e.call_type == 3 ? -1 : e.port;
}

int32_t lua_msn_type(const CallLogEntry &e) {
    return e.msn_type <= 3 ? static_cast<int32_t>(e.msn_type) : 0;
}

} // namespace

int push_entry_keys(lua_State *L) {
    return push_keys(L, kEntryKeys);
}

// The table is made with room for its fields, and they are stored in an
// order that gives it the very layout of a table grown field by field in
// the documented order (name first, id last), as Lua 5.1 builds both: the
// keys that the growing table holds when it last grows, in the order it
// re-inserts them, then the rest. Scripts that walk a table with pairs see
// the fields in the order of that layout, as they always have; with or
// without inBook, one order serves.
void push_call_log_entry(lua_State *L, int keys, const CallLogEntry &e, int pos, int with_in_book) {
    lua_createtable(L, 0, with_in_book == 1 ? kEntryFields : kEntryFields - 1);
    CALLLOGLUA_SET_TEXT(L, keys + kNumberType, e, number_type);
    set_integer_field(L, keys + kChargeunits, e.chargeunits);
    CALLLOGLUA_SET_TEXT(L, keys + kPortName, e, port_name);
    if (with_in_book == 1)
        set_integer_field(L, keys + kInBook, in_book(e, pos));
    CALLLOGLUA_SET_TEXT(L, keys + kName, e, name);
    set_integer_field(L, keys + kPort, lua_port(e));
    CALLLOGLUA_SET_TEXT(L, keys + kNumber, e, number);
    set_duration_field(L, keys, e);
    set_date_field(L, keys, e);
    set_integer_field(L, keys + kCallType, static_cast<int32_t>(e.call_type));
    CALLLOGLUA_SET_TEXT(L, keys + kPath, e, path);
    CALLLOGLUA_SET_TEXT(L, keys + kMsn, e, msn);
    set_integer_field(L, keys + kMsnType, lua_msn_type(e));
    CALLLOGLUA_SET_TEXT(L, keys + kMsnName, e, msn_name);
    set_integer_field(L, keys + kId, static_cast<int32_t>(e.id));
}

} // namespace callloglua
