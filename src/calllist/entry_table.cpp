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

void set_duration_field(lua_State *L, const CallLogEntry &e) {
    char text[kDurationText];
    set_lstring_field(L, "duration", text, format_duration(call_seconds(e), text));
}

void set_date_field(lua_State *L, const CallLogEntry &e) {
    const time_t when = e.date;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    localtime_r(&when, &tm);
    const int year = tm.tm_year >= 100 ? tm.tm_year - 100 : tm.tm_year;
    char text[kDateText];
    const size_t length = format_date(tm.tm_mday, tm.tm_mon + 1, year, tm.tm_hour, tm.tm_min, text);
    set_lstring_field(L, "date", text, length);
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
    return e.msn_type <= 3 ? e.msn_type : 0;
}

} // namespace

void push_call_log_entry(lua_State *L, const CallLogEntry &e, int pos, int with_in_book) {
    lua_createtable(L, 0, 0);
    CALLLOGLUA_SET_TEXT(L, "name", e, name);
    if (with_in_book == 1)
        set_integer_field(L, "inBook", in_book(e, pos));
    CALLLOGLUA_SET_TEXT(L, "number_type", e, number_type);
    set_integer_field(L, "port", lua_port(e));
    CALLLOGLUA_SET_TEXT(L, "number", e, number);
    set_integer_field(L, "chargeunits", e.chargeunits);
    CALLLOGLUA_SET_TEXT(L, "port_name", e, port_name);
    set_duration_field(L, e);
    set_date_field(L, e);
    set_integer_field(L, "call_type", static_cast<int32_t>(e.call_type));
    CALLLOGLUA_SET_TEXT(L, "path", e, path);
    CALLLOGLUA_SET_TEXT(L, "msn", e, msn);
    set_integer_field(L, "msn_type", lua_msn_type(e));
    CALLLOGLUA_SET_TEXT(L, "msn_name", e, msn_name);
    set_integer_field(L, "id", static_cast<int32_t>(e.id));
}

} // namespace callloglua
