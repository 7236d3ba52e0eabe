// The device count's wrappers of the service and the plug-in.
#ifndef CALLLOGLUA_BENCH_SERVICE_PROBE_H
#define CALLLOGLUA_BENCH_SERVICE_PROBE_H

#include <string>

namespace bench {

// Puts wrappers in the loaded module's plug-in pointers, which count each
// call of the plug-in apart. Empty string on success.
std::string wrap_plugin(const std::string &module_file);

} // namespace bench

#endif
