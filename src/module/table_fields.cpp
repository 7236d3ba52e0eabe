#include "module/table_fields.h"

#include <string.h>

namespace callloglua {

size_t copy_field(char *out, const char *text, size_t span) {
    const size_t length = span_length(text, span);
    memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

} // namespace callloglua
