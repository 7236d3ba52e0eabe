// Description files are outside input: any text through the reader that
// load uses, and what it accepts checked against what load relies on.
// Input: the file's bytes.
#include <unistd.h>

#include <string>

#include "fuzz_support.h"

extern "C" {
#include "sim_tool.h"
}

namespace {

std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string dir = fuzz::scratch_dir("calllog-description-fuzz");
    g_path = dir + "/input.device";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(fwrite(data, 1, size, f) == size && fclose(f) == 0);
    // Its warnings go to standard error; the reader's result is what counts.
    char err[2048];
    Device *d = device_parse_file(g_path.c_str(), err, sizeof err);
    if (!d) {
        FUZZ_CHECK(err[0] != '\0');
        return 0;
    }
    FUZZ_CHECK(d->call_count >= 0 && d->call_count <= CALL_LOG_RING_SIZE);
    FUZZ_CHECK(d->newest >= 0 && d->newest < CALL_LOG_RING_SIZE);
    FUZZ_CHECK(d->oldest >= 0 && d->oldest < CALL_LOG_RING_SIZE);
    bool taken[CALL_LOG_RING_SIZE] = {};
    for (int i = 0; i < d->call_count; ++i) {
        const int pos = d->positions[i];
        FUZZ_CHECK(pos >= 0 && pos < CALL_LOG_RING_SIZE && !taken[pos]);
        taken[pos] = true;
    }
    FUZZ_CHECK(d->message_count >= 0 && d->message_count <= CALLLOG_SIM_MAX_MESSAGES);
    FUZZ_CHECK(d->book_count >= 0 && (d->book_count == 0 || d->book != nullptr));
    for (int i = 0; i < d->book_count; ++i)
        FUZZ_CHECK(d->book[i].number != nullptr && d->book[i].name != nullptr &&
                   strpbrk(d->book[i].number, "\t\n") == nullptr &&
                   strpbrk(d->book[i].name, "\t\n") == nullptr);
    FUZZ_CHECK(memchr(d->zone, '\0', sizeof d->zone) != nullptr);
    device_free(d);
    return 0;
}
