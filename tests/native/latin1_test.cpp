// UTF-8 to ISO-8859-1, checked against the system's iconv command.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "callloglua.h"

// The module's calls of iconv_open, and of malloc outside ASan (whose
// allocator would take a pointer of another), fail while their flag is set.
static bool g_refuse_iconv_open = false;

extern "C" iconv_t iconv_open(const char *to, const char *from) {
    using IconvOpen = iconv_t (*)(const char *, const char *);
    static const auto real = reinterpret_cast<IconvOpen>(dlsym(RTLD_NEXT, "iconv_open"));
    if (g_refuse_iconv_open) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return real(to, from);
}

#if defined(__SANITIZE_ADDRESS__)
#define LATIN1_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LATIN1_TEST_ASAN 1
#endif
#endif

#if !defined(LATIN1_TEST_ASAN)
static bool g_refuse_malloc = false;

extern "C" void *__libc_malloc(size_t);
extern "C" void *malloc(size_t n) noexcept {
    if (g_refuse_malloc) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(n);
}
#endif

namespace {

// What iconv(1) makes of the input: it writes the text converted up to the
// first sequence it cannot convert.
bool oracle(const std::string &in, std::string &out) {
    // A writable array, because mkstemp replaces the six X's in place; the command line below and
    // the remove calls use the resulting name.
    char path[] = "/tmp/latin1-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    FILE *f = fdopen(fd, "wb");
    fwrite(in.data(), 1, in.size(), f);
    // Closing flushes the buffered bytes, so it has to come before iconv is started on the file.
    fclose(f);
    const std::string cmd = std::string("iconv -f UTF-8 -t ISO-8859-1 ") + path + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        remove(path);
        return false;
    }
    out.clear();
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    remove(path);
    // Status 1 is accepted because iconv ends with it on input it cannot convert, which several
    // cases contain. The shell's 127 for a missing command gives false.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

struct Case {
    const char *what;
    const char *utf8;
    const char *latin1; // expected bytes
};

// A hex escape takes in every hex digit after it, so literals are split where text follows: "\xac"
// "cd" in one piece would read as the single escape \xaccd.
const Case kCases[] = {
    {"empty", "", ""},
    {"ascii", "Anruf von 0301234567", "Anruf von 0301234567"},
    {"two upper-half letters",
     "M\xc3\xbc"
     "ll\xc3\xa9",
     "M\xfcll\xe9"},
    {"all of Latin-1's upper half ends", "\xc2\xa0\xc3\xbf", "\xa0\xff"},
    {"third character outside Latin-1",
     "ab\xe2\x82\xac"
     "cd",
     "ab"},
    {"ends inside a two-byte sequence", "abc\xc3", "abc"},
    {"invalid byte",
     "a\xff"
     "b",
     "a"},
    {"overlong encoding", "x\xc0\xaf", "x"},
};

TEST(Latin1, ConvertsAsIconvDoes) {
    for (const Case &c : kCases) {
        char *got = utf8_to_latin1_with_alloc(c.utf8);
        ASSERT_NE(got, nullptr) << c.what;
        EXPECT_EQ(std::string(got), std::string(c.latin1)) << c.what;
        std::string expected;
        if (oracle(c.utf8, expected))
            EXPECT_EQ(std::string(got), expected) << c.what << " (iconv)";
        else
            ADD_FAILURE() << "iconv command not usable";
        free(got);
    }
}

// The libc's iconv, the device's under qemu, both ways: a script's own C
// module converts names back to UTF-8 with it. Long enough that the step
// from Latin-1 hands its output on more than once.
TEST(Latin1, TheLibcConvertsBothWays) {
    std::string latin1, utf8;
    for (int i = 0; i < 3000; ++i) {
        latin1 += "J\xf6rg \xff\xa0"
                  "a";
        utf8 += "J\xc3\xb6rg \xc3\xbf\xc2\xa0"
                "a";
    }
    const auto convert = [](const char *to, const char *from, const std::string &in) {
        const iconv_t cd = iconv_open(to, from);
        EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
        std::string out(in.size() * 2, '\0');
        char *ip = const_cast<char *>(in.data()), *op = &out[0];
        size_t il = in.size(), ol = out.size();
        EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << from << " to " << to;
        iconv_close(cd);
        out.resize(out.size() - ol);
        return out;
    };
    EXPECT_EQ(convert("UTF-8", "ISO-8859-1", latin1), utf8);
    EXPECT_EQ(convert("ISO-8859-1", "UTF-8", utf8), latin1);
}

// Each round adds three input bytes and one two-byte result: 6000 bytes in, 4000 out. A fixed or
// too small output buffer would show here.
TEST(Latin1, LongTextKeepsEveryByte) {
    std::string in, want;
    for (int i = 0; i < 2000; ++i) {
        in += "\xc3\xa4z";
        want += "\xe4z";
    }
    char *got = utf8_to_latin1_with_alloc(in.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), want);
    free(got);
}

// Without a buffer or a converter there is no text: NULL, as for a failed
// allocation, and nothing kept.
TEST(Latin1, NoBufferOrConverterGivesNull) {
    g_refuse_iconv_open = true;
    char *got = utf8_to_latin1_with_alloc("M\xc3\xbcller");
    g_refuse_iconv_open = false;
    EXPECT_EQ(got, nullptr) << "no converter";
#if defined(LATIN1_TEST_ASAN)
    GTEST_SKIP() << "ASan's allocator is not replaced";
#else
    g_refuse_malloc = true;
    got = utf8_to_latin1_with_alloc("M\xc3\xbcller");
    g_refuse_malloc = false;
    EXPECT_EQ(got, nullptr) << "no buffer";
#endif
}

} // namespace
