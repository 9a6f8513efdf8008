/*
 * Reads counters of running processes from /proc and turns two readings into figures for the
 * window between them. An unreadable counter comes back as -1; usageOf folds that into `valid`,
 * and its sums mean something only while `valid` is true. measureIdle takes one reading on each
 * side of the caller's wait.
 */
#include "proc_stats.h"

#include "support/pty_runner.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string procPath(pid_t pid, const char* file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

long long statTicksAsNanoseconds(pid_t pid) {
    std::ifstream in(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(in, line)) {
        return -1;
    }
    // Fields after the command name, which may hold blanks: state is field 3,
    // utime 14 and stime 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // In `42 (a b) S 1`, the cut above leaves S as field 3. It looks for the last bracket because
    // the name may hold one itself.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            utime = std::stoll(field);
        } else if (number == 15) {
            stime = std::stoll(field);
        }
    }
    // At 100 ticks a second, 250 ticks give 2,500,000,000 ns. Multiplying before dividing keeps
    // the fraction of a second.
    return (utime + stime) * 1000000000LL / sysconf(_SC_CLK_TCK);
}

// The number after `key` on its line of a /proc file of "Key: value" lines.
long long procField(pid_t pid, const char* file, std::string_view key) {
    std::ifstream in(procPath(pid, file));
    std::string line;
    while (std::getline(in, line)) {
        // The key carries its colon, so `Pss:` does not match `Pss_Anon:`. stoll skips the blanks
        // before the number and stops at the unit after it.
        if (line.starts_with(key)) {
            return std::stoll(line.substr(key.size()));
        }
    }
    return -1;
}

struct Usage {
    long long cpuNs = 0;
    long long wakeups = 0;
    bool valid = true;
};

Usage usageOf(const std::vector<pid_t>& pids) {
    Usage total;
    for (const pid_t pid : pids) {
        const long long cpu = cpuNanoseconds(pid);
        const long long switches = voluntarySwitches(pid);
        total.valid = total.valid && cpu >= 0 && switches >= 0;
        total.cpuNs += cpu;
        total.wakeups += switches;
    }
    return total;
}

} // namespace

long long cpuNanoseconds(pid_t pid) {
    std::ifstream in(procPath(pid, "schedstat"));
    long long onCpu = -1;
    // The first number in schedstat is the time spent on the processor, in nanoseconds.
    if (in >> onCpu) {
        return onCpu;
    }
    return statTicksAsNanoseconds(pid);
}

long long pssKb(pid_t pid) {
    return procField(pid, "smaps_rollup", "Pss:");
}

long long tracerOf(pid_t pid) {
    return procField(pid, "status", "TracerPid:");
}

IdleFigures measureIdle(const std::vector<pid_t>& pids, int ms,
                        const std::function<void(int)>& wait) {
    using Clock = std::chrono::steady_clock;
    const Usage before = usageOf(pids);
    const auto start = Clock::now();
    wait(ms);
    const Usage after = usageOf(pids);
    IdleFigures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpuNs = static_cast<double>(after.cpuNs - before.cpuNs);
    figures.wakeups = static_cast<double>(after.wakeups - before.wakeups);
    // usageOf leaves `valid` true for an empty list, so that case is ruled out here; a window of
    // zero length would make the rates divide by zero.
    figures.valid = before.valid && after.valid && !pids.empty() && figures.seconds > 0;
    return figures;
}
