// The display texts of length and date against snprintf with the formats
// and buffer sizes they replace, over any seconds and any date values.
// Input: le32 seconds, then five date values, each a byte (tag) followed,
// when the tag is odd, by a le32 value, else by one byte taken as 0..255.
#include "fuzz_support.h"

#include "module/display_text.h"

namespace {

using callloglua::kDateText;
using callloglua::kDurationText;

int date_value(fuzz::Bytes &in) {
    return (in.u8() & 1) ? in.i32() : in.u8();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in = {data, size, 0};
    const uint32_t seconds = in.u32();
    int v[5];
    for (int &value : v)
        value = date_value(in);

    uint32_t s = seconds; // the device's unsigned 32-bit steps
    if (s != 0)
        s = (s / 60 + 1) * 60;
    const uint32_t hours = s / 3600;
    char expected[kDurationText];
    FUZZ_CHECK(snprintf(expected, sizeof expected, "%d:%02d", static_cast<int>(hours),
                        static_cast<int>((s - hours * 3600) / 60)) >= 0);
    char text[kDurationText];
    const size_t length = callloglua::format_duration(seconds, text);
    FUZZ_CHECK(length == strlen(text) && strcmp(text, expected) == 0);

    char expected_date[kDateText];
    FUZZ_CHECK(snprintf(expected_date, sizeof expected_date, "%02d.%02d.%02d %02d:%02d", v[0], v[1],
                        v[2], v[3], v[4]) >= 0);
    char date[kDateText];
    const size_t date_length = callloglua::format_date(v[0], v[1], v[2], v[3], v[4], date);
    FUZZ_CHECK(date_length == strlen(date) && strcmp(date, expected_date) == 0);
    return 0;
}
