// UTF-8 to ISO-8859-1, checked against the system's iconv command.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "callloglua.h"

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

} // namespace
