// The call-log lock as the module takes it, seen from the benchmark: the
// binary defines call_log_lock and call_log_unlock itself and hands each
// call on to the service's own. Under callgrind it can switch collection
// off while the lock is held, so that the instructions spent under the lock
// are the difference of two counts.
#ifndef CALLLOGLUA_BENCH_LOCK_PROBE_H
#define CALLLOGLUA_BENCH_LOCK_PROBE_H

namespace bench {

// While on, taking the lock stops callgrind's collection and releasing it
// resumes it. Off by default.
void lock_probe_pause_collection(bool on);

} // namespace bench

#endif
