// What /proc says about running processes: time on the processor, wake-ups, memory;
// and the share of a core a set of them takes while they wait. Wake-ups are counted by
// voluntarySwitches, from the test support.
#pragma once

#include <cmath>
#include <functional>
#include <sys/types.h>
#include <vector>

// The processor time the process has had so far, in nanoseconds (from
// /proc/PID/schedstat; /proc/PID/stat's utime+stime, coarser, when that is missing);
// -1 when unreadable.
long long cpuNanoseconds(pid_t pid);

// Proportional set size in KiB (/proc/PID/smaps_rollup); -1 when unreadable.
long long pssKb(pid_t pid);

// The process tracing it (TracerPid in /proc/PID/status): 0 for none, -1 when unreadable.
long long tracerOf(pid_t pid);

struct IdleFigures {
    double cpuNs = 0; // the set's total over the window
    double wakeups = 0;
    double seconds = 0;
    bool valid = false; // every process was readable at both ends

    double cpuPercent() const { return valid ? 100.0 * cpuNs / (seconds * 1e9) : NAN; }
    double wakeupsPerSecond() const { return valid ? wakeups / seconds : NAN; }
    // Only for processes that sleep and wake at all.
    double cpuNsPerWakeup() const { return valid && wakeups > 0 ? cpuNs / wakeups : NAN; }
};

// Measures `pids` while `wait(ms)` spends the window (keeping their terminals read).
IdleFigures measureIdle(const std::vector<pid_t>& pids, int ms,
                        const std::function<void(int)>& wait);
