#include "tam/tam_call_table.h"

#include <stdint.h>

#include "callloglua.h"
#include "module/display_text.h"
#include "module/table_fields.h"

namespace callloglua {
namespace {

// The year arrives as two digits; anything beyond shows as 00.
int two_digit_year(uint8_t year) {
    return year >= 100 ? 0 : year;
}

} // namespace

// The record is packed: its 32-bit fields, at odd offsets, are read as
// members, never through pointers, so the compiler reads them unaligned.
void push_tam_call(lua_State *L, const TamCall &call) {
    char duration[kDurationText];
    char date[kDateText];
    const size_t duration_length = format_duration(call.duration, duration);
    const size_t date_length =
        format_date(call.day, call.month, two_digit_year(call.year), call.hour, call.minute, date);

    lua_createtable(L, 0, 0);
    set_integer_field(L, "tam", static_cast<int32_t>(call.tam));
    set_integer_field(L, "index", call.index);
    set_lstring_field(L, "duration", duration, duration_length);
    set_lstring_field(L, "date", date, date_length);
    add_tam_call_name_from_call_log(L, &call, 1);
    CALLLOGLUA_SET_TEXT(L, "number", call, number);
    CALLLOGLUA_SET_TEXT(L, "called_pty", call, called_pty);
    CALLLOGLUA_SET_TEXT(L, "path", call, path);
    set_boolean_field(L, "new", call.is_new != 0);
}

} // namespace callloglua
