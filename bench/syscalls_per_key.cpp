/*
 * Runs strace twice against the same live subject and subtracts the shorter run's counts from the
 * longer one's, so that whatever both runs share cancels out. reportSyscalls takes the subjects
 * one at a time: countSubject opens one, hands the same Typing to countOver for each key count,
 * then closes it. countOver forks the tracer, waits until it has attached, types, interrupts it
 * and parses the summary it left in a temporary file. Failures travel as text in `problem` fields:
 * the first one found is kept, turns the subject's row into "not measured" and makes the report
 * return false.
 */
#include "syscalls_per_key.h"

#include "child_guard.h"
#include "key_subject.h"
#include "proc_stats.h"
#include "report_format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The difference of the two is the divisor of every per-key figure, so manyKeys must stay above
// fewKeys.
constexpr int fewKeys = 100;
constexpr int manyKeys = 500;
constexpr int attachLimitMs = 5000;
// Before counting starts and before it stops, so that the subject is back in its wait
// and no key's calls are cut in two.
constexpr int quietMs = 100;

// The numbers count only while `problem` is empty. `total` is strace's own last row, not a sum
// made here from `byName`.
struct CallCounts {
    std::map<std::string, long> byName;
    long total = 0;
    std::string problem;
};

// `strace -c -U calls,name` writes a row "CALLS NAME" per system call, then "CALLS total".
CallCounts readSummary(const std::string& path) {
    CallCounts counts;
    std::ifstream in(path);
    std::string line;
    // The total row closes the summary, so it also proves that the summary is there: with a
    // missing or empty file the loop never runs and this stays false.
    bool sawTotal = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long calls = 0;
        std::string name;
        if (!(fields >> calls >> name)) {
            continue; // the heading and the dashed lines
        }
        if (name == "total") {
            counts.total = calls;
            sawTotal = true;
        } else {
            counts.byName[name] += calls;
        }
    }
    if (!sawTotal) {
        counts.problem = "strace wrote no summary";
    }
    return counts;
}

// Returns strace's pid, or -1 when fork failed. A failed exec shows only later, as a child that
// has ended, which waitAttached notices.
pid_t startStrace(pid_t traced, const std::string& summaryPath) {
    const std::string pid = std::to_string(traced);
    const pid_t tracer = fork();
    if (tracer == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1); // its own errors still go to standard error
        execl(straceBinary, "strace", "-f", "-q", "-c", "-U", "calls,name", "-o",
              summaryPath.c_str(), "-p", pid.c_str(), static_cast<char*>(nullptr));
        // exit would flush the child's copy of the parent's stdio buffers and could print pending
        // table text a second time; _exit does not.
        _exit(127);
    }
    if (tracer > 0) {
        // Whichever function reaps the tracer, waitAttached or stopTracer, also calls releaseChild
        // for it.
        guardChild(tracer);
    }
    return tracer;
}

// Waits until `tracer` traces the session's process; false if it ended first or took
// too long (it is then reaped or left to stopTracer).
bool waitAttached(Session& session, pid_t tracer, bool& reaped) {
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(attachLimitMs);
    while (BenchClock::now() < deadline) {
        if (tracerOf(session.process.pid) == tracer) {
            return true;
        }
        // WNOHANG gives 0 while strace still runs. Once it gives the pid, the child is reaped and
        // the number may be reused, so `reaped` keeps the caller from signalling it.
        if (waitpid(tracer, nullptr, WNOHANG) == tracer) {
            releaseChild(tracer);
            reaped = true;
            return false;
        }
        readFor(session, 5);
    }
    return false;
}

// SIGINT makes strace let go of the process and write its summary.
void stopTracer(pid_t tracer) {
    kill(tracer, SIGINT);
    // A signal may interrupt the wait, so EINTR tries again. strace has written its summary by the
    // time it has ended, which is why readSummary must come after this.
    while (waitpid(tracer, nullptr, 0) < 0 && errno == EINTR) {
    }
    releaseChild(tracer);
}

// strace attached to the subject where it waits for its keys, over `keys` of them.
CallCounts countOver(Typing& typing, const KeySubject& subject, int keys) {
    // mkstemp replaces the X's in place, so this must be a writable array. Only the unique name is
    // wanted: strace opens the path itself.
    char path[] = "/tmp/quorbalinth-bench-strace-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) {
        return {{}, 0, "no file for strace's summary in /tmp"};
    }
    close(file);
    CallCounts counts;
    const pid_t tracer = startStrace(typing.session.process.pid, path);
    bool reaped = false;
    if (tracer < 0) {
        counts.problem = "fork failed";
    } else if (!waitAttached(typing.session, tracer, reaped)) {
        counts.problem = "strace did not attach (is ptrace allowed here?)";
    } else {
        readFor(typing.session, quietMs);
        for (int i = 0; i < keys && typing.ok; ++i) {
            typeKey(typing, subject);
        }
        readFor(typing.session, quietMs);
    }
    // Also reached when attaching timed out, so no tracer is left running on the subject.
    if (tracer > 0 && !reaped) {
        stopTracer(tracer);
    }
    // readSummary replaces `counts` as a whole and would wipe out an earlier problem.
    if (counts.problem.empty()) {
        counts = readSummary(path);
    }
    if (counts.problem.empty() && !typing.ok) {
        counts.problem = "a key was not answered";
    }
    unlink(path);
    return counts;
}

struct CountedSubject {
    KeySubject subject;
    CallCounts few;
    CallCounts many;
    std::string problem;
};

CountedSubject countSubject(KeySubject subject) {
    CountedSubject counted{std::move(subject), {}, {}, {}};
    // Refers to the copy inside `counted`, since the parameter has just been moved from.
    const KeySubject& s = counted.subject;
    if (!s.missing.empty()) {
        counted.problem = s.missing;
        return counted;
    }
    Typing typing = openSubject(s);
    if (typing.ok) {
        counted.few = countOver(typing, s, fewKeys);
        counted.many = counted.few.problem.empty() ? countOver(typing, s, manyKeys) : CallCounts{};
        counted.problem = !counted.few.problem.empty() ? counted.few.problem : counted.many.problem;
    } else {
        counted.problem = "it did not reach its keys";
    }
    // Closes the subject even when it never reached its keys; a bad ending is reported only if
    // nothing failed before it.
    if (!closeSubject(typing, s) && counted.problem.empty()) {
        counted.problem = "it did not end as it should";
    }
    return counted;
}

// Drops decimals that would only be noise: 2.9975 prints as "3", 2.99 as "2.99".
std::string perKey(double calls) {
    return std::fabs(calls - std::round(calls)) < 0.005 ? format("%.0f", calls)
                                                        : format("%.2f", calls);
}

// "ppoll 1, read 1, write 1": the calls a key costs, most first.
std::string breakDown(const CountedSubject& c) {
    std::map<std::string, long> names = c.many.byName;
    // A call seen only in the short run joins with 0, so it shows up as a negative cost instead of
    // vanishing.
    for (const auto& [name, calls] : c.few.byName) {
        names.try_emplace(name, 0);
    }
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [name, calls] : names) {
        const auto few = c.few.byName.find(name);
        const double extra =
            static_cast<double>(calls - (few == c.few.byName.end() ? 0 : few->second));
        // Two stray calls in 400 keys, 2 / 400 = 0.005, are still listed; one, 0.0025, is not.
        // read at 105 and then 505 gives 400 / 400, "read 1".
        if (std::fabs(extra / (manyKeys - fewKeys)) >= 0.005) {
            rows.emplace_back(extra / (manyKeys - fewKeys), name);
        }
    }
    // The map yields names in alphabetical order and the sort is stable, so equal costs stay
    // alphabetical.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (const auto& [calls, name] : rows) {
        text += (text.empty() ? "" : ", ") + name + " " + perKey(calls);
    }
    return text;
}

void printRow(const CountedSubject& c, bool game) {
    if (!c.problem.empty()) {
        std::printf("| %s | not measured: %s | | | | |\n", c.subject.name.c_str(),
                    c.problem.c_str());
        return;
    }
    const double extra = static_cast<double>(c.many.total - c.few.total);
    std::printf("| %s%s | %ld | %ld | %s | %s | %s |\n", c.subject.name.c_str(),
                c.subject.spins ? " ¹" : "", c.few.total, c.many.total,
                format("%.2f", extra / (manyKeys - fewKeys)).c_str(), breakDown(c).c_str(),
                game ? "≤ 4" : "");
}

} // namespace

bool reportSyscalls() {
    std::printf("### System calls per key\n\n");
    std::printf(
        "Counted by `strace -f -c` attached (`-p`) to each subject where it waits for its "
        "keys, over %d keys, then, attached anew, over %d, detached %.1f s after the last "
        "answer; keys as for latency (the game and %s in the guess field, a digit then "
        "Backspace; robots `x` and Backspace, each rejected with a bell), each once the "
        "previous one's answer has arrived, after a pause of 0 to 9 ms. The difference over "
        "%d is what a key costs, free of start-up, ending and attaching.\n\n",
        fewKeys, manyKeys, quietMs / 1000.0, busyName, manyKeys - fewKeys);
    const bool haveStrace = access(straceBinary, X_OK) == 0;
    if (!haveStrace) {
        std::printf("**%s is missing** (Debian package strace: `apt-get install strace`): "
                    "nothing counted.\n\n",
                    straceBinary);
        std::fprintf(stderr, "%s is missing: apt-get install strace\n", straceBinary);
        return false;
    }
    KeySubject busy = gameSubject(busyName, QUORBALINTH_BUSYPOLL_BINARY);
    busy.spins = true;
    std::vector<CountedSubject> counted;
    // An initializer list's elements are const, so the loop takes copies, which may then be moved.
    // The game must stay first: printRow gives the target to index 0.
    for (KeySubject subject :
         {gameSubject("quorbalinth", QUORBALINTH_BINARY), busy, echoSubject(-1), robotsSubject()}) {
        counted.push_back(countSubject(std::move(subject)));
    }
    std::printf("| System calls | Over %d keys | Over %d keys | Per key: the difference ÷ %d | "
                "Per key, by call | Target |\n",
                fewKeys, manyKeys, manyKeys - fewKeys);
    std::printf("|---|---:|---:|---:|---|---:|\n");
    bool complete = true;
    for (std::size_t i = 0; i < counted.size(); ++i) {
        printRow(counted[i], i == 0);
        complete = complete && counted[i].problem.empty();
    }
    std::printf("\n¹ It never sleeps: its calls go on between keys, so its figure grows with "
                "the pause between them.\n\n");
    return complete;
}
