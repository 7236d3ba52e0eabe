// A state file is outside input: the checks every command makes before it
// uses a device, then the device read as show reads it, over a real state
// file with any bytes changed. The base file is made at start-up by this
// build, so a corpus file means the same on every host.
// Input: u8 flags (bit 0: cut the file to le32 % (size + 1) bytes), then
// patches to the end: u8 where (0: the header and current, 1: the current
// device's first fields, 2: anywhere, 3: the phonebook after the record),
// le32 offset within it, u8 length (% 17), that many bytes.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" {
#include "sim_state.h"
#include "sim_tool.h"
}

namespace {

std::vector<uint8_t> g_base;
std::string g_path;
Paths g_paths;

bool read_all(const std::string &path, std::vector<uint8_t> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.insert(out.end(), buf, buf + n);
    return fclose(f) == 0;
}

// A device with calls, messages and a phonebook, in a state file of its own.
bool make_base() {
    const std::string dir = fuzz::scratch_dir("calllog-state-fuzz");
    g_path = dir + "/device.state";
    const std::string base = dir + "/base.state";
    if (calllog_sim_open(base.c_str(), CALLLOG_SIM_WRITE, nullptr, 0) != 0)
        return false;
    calllog_sim_reset();
    for (int i = 0; i < 5; ++i) {
        CallLogEntry e =
            testsupport::make_entry(static_cast<uint32_t>(100 + i), 1, 1, "Anna", "0301");
        calllog_sim_push_call(&e);
    }
    TamCall m;
    memset(&m, 0, sizeof m);
    m.index = 1;
    memcpy(m.number, "0301", 4);
    calllog_sim_add_message(&m);
    testsupport::write_phonebook("0\t0301\tAnna\n1\t0302\tBert\n");
    return read_all(base, g_base) && snprintf(g_paths.state, sizeof g_paths.state, "%s",
                                              g_path.c_str()) < (int)sizeof g_paths.state;
}

size_t region(fuzz::Bytes &in, size_t size) {
    const uint8_t where = in.u8() % 4;
    const uint32_t at = in.u32();
    uint32_t current = 0;
    memcpy(&current, g_base.data() + offsetof(SimFile, current), sizeof current);
    const size_t device = offsetof(SimFile, devices) + (current & 1u) * sizeof(SimState);
    switch (where) {
    case 0:
        return at % (offsetof(SimFile, devices) + 64);
    case 1:
        return device + at % 512;
    case 3:
        return sizeof(SimFile) + at % (size > sizeof(SimFile) ? size - sizeof(SimFile) : 1);
    default:
        return at % size;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // show writes the device to standard output: nothing to look at here.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || !make_base()) {
        fprintf(stderr, "state_file_fuzz: cannot make the base state file\n");
        abort();
    }
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in = {data, size, 0};
    std::vector<uint8_t> file = g_base;
    if (in.u8() & 1)
        file.resize(in.u32() % (file.size() + 1));
    while (!in.done() && !file.empty()) {
        const size_t at = region(in, file.size());
        const size_t n = in.u8() % 17;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = in.u8();
            if (at + i < file.size())
                file[at + i] = b;
        }
    }
    FILE *f = fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(fwrite(file.data(), 1, file.size(), f) == file.size() && fclose(f) == 0);
    char err[1024];
    if (calllog_sim_open(g_path.c_str(), CALLLOG_SIM_CHECK, err, sizeof err) != 0)
        return 0;
    if (calllog_sim_open(g_path.c_str(), CALLLOG_SIM_READ, err, sizeof err) != 0)
        return 0;
    device_show(&g_paths);
    fflush(stdout);
    // A private copy: the file itself was not changed by reading it.
    std::vector<uint8_t> after;
    FUZZ_CHECK(read_all(g_path, after) && after == file);
    return 0;
}
