// Runs a fuzz target once over each file given, or each file in each
// directory given, in name order: the corpus as a regression test, also
// where libFuzzer does not exist. A failing input aborts with its name
// printed just before.
// 64-bit inodes and sizes also on 32-bit targets: readdir would fail there.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool list_inputs(const char *arg, std::vector<std::string> &paths) {
    struct stat st;
    if (stat(arg, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        paths.push_back(arg);
        return true;
    }
    DIR *dir = opendir(arg);
    if (!dir)
        return false;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *d = readdir(dir))
        if (d->d_name[0] != '.')
            names.push_back(d->d_name);
    const bool listed = errno == 0;
    closedir(dir);
    if (!listed)
        return false;
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        paths.push_back(std::string(arg) + "/" + name);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (!list_inputs(argv[i], paths)) {
            fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 1;
        }
    }
    if (paths.empty()) {
        fprintf(stderr, "usage: %s FILE|DIR... (no inputs found)\n", argv[0]);
        return 1;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<uint8_t> data;
    for (const std::string &path : paths) {
        if (!read_file(path, data)) {
            fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), data.size());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    fprintf(stderr, "replay: %zu input(s) passed\n", paths.size());
    return 0;
}
