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

    const std::string expected = testsupport::device_duration_text(seconds);
    char text[kDurationText];
    const size_t length = callloglua::format_duration(seconds, text);
    FUZZ_CHECK(length == strlen(text) && expected == text);

    char expected_date[kDateText];
    FUZZ_CHECK(snprintf(expected_date, sizeof expected_date, "%02d.%02d.%02d %02d:%02d", v[0], v[1],
                        v[2], v[3], v[4]) >= 0);
    char date[kDateText];
    const size_t date_length = callloglua::format_date(v[0], v[1], v[2], v[3], v[4], date);
    FUZZ_CHECK(date_length == strlen(date) && strcmp(date, expected_date) == 0);
    return 0;
}
