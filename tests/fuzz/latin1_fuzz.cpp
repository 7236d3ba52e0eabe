// UTF-8 to ISO-8859-1 over arbitrary bytes, checked against a decoder of
// its own: the result is the text up to the first byte sequence that is not
// a complete UTF-8 character of U+0001..U+00FF.
#include "fuzz_support.h"

namespace {

// Writes the expected Latin-1 bytes of text into out (room for strlen(text)
// bytes); returns their count. Only ASCII and the two-byte sequences led by
// C2 or C3 map into Latin-1; anything else ends the conversion.
size_t expected_latin1(const unsigned char *text, unsigned char *out) {
    size_t n = 0;
    for (size_t i = 0; text[i] != 0;) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            out[n++] = c;
            i += 1;
        } else if ((c == 0xC2 || c == 0xC3) && (text[i + 1] & 0xC0) == 0x80) {
            out[n++] = static_cast<unsigned char>(((c & 0x03) << 6) | (text[i + 1] & 0x3F));
            i += 2;
        } else {
            break;
        }
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned char *text = static_cast<unsigned char *>(malloc(size + 1));
    unsigned char *expected = static_cast<unsigned char *>(malloc(size + 1));
    FUZZ_CHECK(text && expected);
    if (size)
        memcpy(text, data, size);
    text[size] = 0;
    const size_t n = expected_latin1(text, expected);

    char *latin1 = utf8_to_latin1_with_alloc(reinterpret_cast<const char *>(text));
    FUZZ_CHECK(latin1 != nullptr);
    FUZZ_CHECK(strlen(latin1) == n);
    FUZZ_CHECK(n == 0 || memcmp(latin1, expected, n) == 0);
    free(latin1);
    free(expected);
    free(text);
    return 0;
}
