#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include "callloglua.h"

namespace {

constexpr size_t kGrowBy = 10;

// A new buffer kGrowBy bytes larger holding the old one; NULL leaves the old.
char *grow(char *buffer, size_t size) {
    char *bigger = static_cast<char *>(malloc(size + kGrowBy));
    if (!bigger)
        return nullptr;
    memcpy(bigger, buffer, size);
    free(buffer);
    return bigger;
}

} // namespace

extern "C" char *utf8_to_latin1_with_alloc(const char *text) {
    size_t in_left = strlen(text);
    size_t size = in_left + 1; // every Latin-1 character takes one byte
    char *buffer = static_cast<char *>(malloc(size));
    if (!buffer)
        return nullptr;
    iconv_t cd = iconv_open("ISO-8859-1", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        free(buffer);
        return nullptr;
    }
    char *in = const_cast<char *>(text); // iconv does not write the input
    char *out = buffer;
    size_t room = size - 1; // one byte always stays for the terminator
    for (;;) {
        const size_t rc = iconv(cd, &in, &in_left, &out, &room);
        buffer[size - room - 1] = '\0';
        if (rc != static_cast<size_t>(-1) || errno != E2BIG)
            break; // done, or the rest is not convertible: keep what we have
        // Not reached with glibc's converter, which writes one byte for each
        // character of one to four: the buffer grows for a C library whose
        // conversion could write more than it reads.
        const size_t used = static_cast<size_t>(out - buffer);
        char *bigger = grow(buffer, size);
        if (!bigger)
            break;
        buffer = bigger;
        size += kGrowBy;
        out = buffer + used;
        room = kGrowBy;
    }
    iconv_close(cd);
    return buffer;
}
