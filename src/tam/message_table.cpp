#include "tam/message_table.h"

#include <stdint.h>

#include "module/display_text.h"
#include "module/table_fields.h"
#include "tam/names.h"

namespace callloglua {
namespace {

// The keys, in the order of kMessageKeys.
enum MessageKey {
    kTam,
    kIndex,
    kDuration,
    kDate,
    kName,
    kInBook,
    kNumber,
    kCalledPty,
    kPath,
    kNew
};

constexpr char kMessageKeys[] =
    "tam\0index\0duration\0date\0name\0inBook\0number\0called_pty\0path\0new\0";

// The year arrives as two digits; anything beyond shows as 00.
int two_digit_year(uint8_t year) {
    return year >= 100 ? 0 : year;
}

} // namespace

int push_message_keys(lua_State *L) {
    return push_keys(L, kMessageKeys);
}

// The record is packed: its 32-bit fields, at odd offsets, are read as
// members, never through pointers, so the compiler reads them unaligned.
//
// As for the entry tables, each table is made with room for its fields and
// filled in an order that gives it the very layout of a table grown field
// by field in the documented order (tam first, new last), which decides the
// order pairs walks it in. A message with a name has an order of its own,
// name first; without one, the documented order gives that layout already.
// A name nil in the grown table is left out here: that table drops it when
// it grows, and pairs never shows it either way.
void add_tam_call(lua_State *L, int keys, const TamCall &call, int result, int n) {
    const int top = lua_gettop(L);
    char duration[kDurationText];
    char date[kDateText];
    const size_t duration_length = format_duration(call.duration, duration);
    const size_t date_length =
        format_date(call.day, call.month, two_digit_year(call.year), call.hour, call.minute, date);

    const TamName name = find_tam_name(L, call, 1);
    if (name.kind == kNameText) {
        lua_createtable(L, 0, kNew + 1);
        lua_pushvalue(L, keys + kName);
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        set_integer_field(L, keys + kInBook, name.in_book);
        set_lstring_field(L, keys + kDuration, duration, duration_length);
        set_lstring_field(L, keys + kDate, date, date_length);
        CALLLOGLUA_SET_TEXT(L, keys + kNumber, call, number);
        set_integer_field(L, keys + kIndex, call.index);
        set_integer_field(L, keys + kTam, static_cast<int32_t>(call.tam));
        CALLLOGLUA_SET_TEXT(L, keys + kCalledPty, call, called_pty);
        CALLLOGLUA_SET_TEXT(L, keys + kPath, call, path);
        set_boolean_field(L, keys + kNew, call.is_new != 0);
    } else {
        lua_createtable(L, 0, name.kind == kNameNoBook ? kNew : kNew - 1);
        set_integer_field(L, keys + kTam, static_cast<int32_t>(call.tam));
        set_integer_field(L, keys + kIndex, call.index);
        set_lstring_field(L, keys + kDuration, duration, duration_length);
        set_lstring_field(L, keys + kDate, date, date_length);
        if (name.kind == kNameNoBook)
            set_integer_field(L, keys + kInBook, 0);
        CALLLOGLUA_SET_TEXT(L, keys + kNumber, call, number);
        CALLLOGLUA_SET_TEXT(L, keys + kCalledPty, call, called_pty);
        CALLLOGLUA_SET_TEXT(L, keys + kPath, call, path);
        set_boolean_field(L, keys + kNew, call.is_new != 0);
    }
    lua_rawseti(L, result, n);
    lua_settop(L, top); // and the name below the table, if any
}

} // namespace callloglua
