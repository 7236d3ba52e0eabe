// The display texts of a length and a date, as the device writes them.
#ifndef CALLLOGLUA_DISPLAY_TEXT_H
#define CALLLOGLUA_DISPLAY_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace callloglua {

constexpr size_t kDurationText = 9; // "%d:%02d", at most 8 characters
constexpr size_t kDateText = 15;    // "%02d.%02d.%02d %02d:%02d", at most 14

// The display texts, exactly as snprintf with those formats writes them into
// buffers of these sizes, cut included; each returns the text's length.
// Hours and minutes of a length in seconds; a started minute counts in full.
size_t format_duration(uint32_t seconds, char (&out)[kDurationText]);
// Day, month, two-digit year, hour, minute.
size_t format_date(int day, int month, int year, int hour, int minute, char (&out)[kDateText]);

} // namespace callloglua

#endif
