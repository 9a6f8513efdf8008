/*
 * Measures what a program costs while it waits for a key and how soon it echoes one. Two builds of
 * the game play the same script with an idle window at each wait; then both builds and two echo
 * children, which are the benchmark's own binary started again, go through one latency sequence.
 * The echo children's idle windows are taken at the title of those same sessions. reportWaiting
 * takes all measurements before it prints, and runs that fell short still reach the tables but
 * make its result false.
 */
#include "waiting.h"

#include "game_script.h"
#include "proc_stats.h"
#include "report_format.h"
#include "scale_run.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

int echoChild(int timeoutMs) {
    termios raw{};
    if (tcgetattr(0, &raw) != 0) {
        return 1;
    }
    // In the terminal's normal mode the kernel would echo keys itself and hold them back until
    // Enter, so the latency measured would not be that of the loop below.
    cfmakeraw(&raw);
    if (tcsetattr(0, TCSANOW, &raw) != 0) {
        return 1;
    }
    // The same title text and frame brackets that the driver waits for from the game, so one
    // latency sequence serves both.
    const std::string title = std::string("\x1b[?2026h") + titlePrompt + "\x1b[?2026l";
    if (write(1, title.data(), title.size()) < 0) {
        return 1;
    }
    for (;;) {
        pollfd input{0, POLLIN, 0};
        // A timeout or an interruption just polls again. With 10 ms an idle child wakes up to
        // about 100 times a second; with -1 it sleeps until there is input.
        if (poll(&input, 1, timeoutMs) <= 0) {
            continue;
        }
        char key[64];
        const ssize_t n = read(0, key, sizeof key);
        // Only the first byte of a read is looked at. End of file and a read error end the child
        // too, so it does not outlive its terminal.
        if (n <= 0 || key[0] == 's') {
            return 0;
        }
        const std::string frame =
            "\x1b[?2026h" + std::string(key, static_cast<std::size_t>(n)) + "\x1b[?2026l";
        if (write(1, frame.data(), frame.size()) < 0) {
            return 1;
        }
    }
}

namespace {

constexpr int settleMs = 200; // after a frame, before a window starts

constexpr const char* busyName = "quorbalinth_busypoll";

IdleFigures idleWindow(Session& session, int windowMs) {
    // Takes in the tail of the last frame first, so that the work of drawing it is not counted as
    // waiting.
    readFor(session, settleMs);
    return measureIdle({session.process.pid}, windowMs, [&](int ms) { readFor(session, ms); });
}

// --- each of the game's waits -------------------------------------------------------------

struct WaitFigures {
    std::string name;
    IdleFigures idle;
};

struct WaitRun {
    std::vector<WaitFigures> waits; // in the order the script reaches them
    bool complete = false;
};

std::size_t waitsInScript(const std::vector<Step>& steps) {
    return static_cast<std::size_t>(std::count_if(
        steps.begin(), steps.end(), [](const Step& step) { return !step.waitsAt.empty(); }));
}

// The scripted game with its clock frozen (the won game needs its code known), with a
// window of waiting wherever the script reaches one of the game's waits.
WaitRun measureWaits(const std::string& binary, int windowMs) {
    RunOptions options;
    options.binary = binary;
    options.fakeTime = scriptClock;
    WaitRun result;
    // playScript calls this after its steps; a step with an empty waitsAt passes without a window,
    // so the windows collect in script order.
    const auto atWait = [&](Session& session, const Step& step, std::size_t) {
        if (!step.waitsAt.empty()) {
            result.waits.push_back({step.waitsAt, idleWindow(session, windowMs)});
        }
    };
    const std::vector<Step> steps = gameScript(true);
    const ScriptRun run = playScript(options, steps, atWait);
    // Reaching the end of the script is not enough: a window must also have been taken for each
    // step that names a wait, or the table would lack rows unnoticed.
    result.complete = run.complete && result.waits.size() == waitsInScript(steps);
    return result;
}

std::string share(const IdleFigures& idle) {
    return format("%.3f %%", idle.cpuPercent());
}

std::string wakeups(const IdleFigures& idle) {
    return format("%.1f", idle.wakeupsPerSecond());
}

std::string perWakeup(const IdleFigures& idle) {
    // From nanoseconds to microseconds: 4500 prints as 4.5 µs.
    return format("%.1f µs", idle.cpuNsPerWakeup() / 1000);
}

IdleFigures allWaits(const WaitRun& run) {
    IdleFigures total;
    // Counts and times are summed and the rates taken from the sums, so longer windows weigh more
    // than they would in an average of rates. A run without windows is invalid from the start, and
    // one invalid window makes the total invalid.
    total.valid = !run.waits.empty();
    for (const WaitFigures& wait : run.waits) {
        total.cpuNs += wait.idle.cpuNs;
        total.wakeups += wait.idle.wakeups;
        total.seconds += wait.idle.seconds;
        total.valid = total.valid && wait.idle.valid;
    }
    return total;
}

void printWaits(const WaitRun& game, const WaitRun& busy) {
    std::printf("| Waiting at | quorbalinth: wake-ups per second | quorbalinth: processor | "
                "%s: wake-ups per second ¹ | %s: processor | Target |\n",
                busyName, busyName);
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < game.waits.size(); ++i) {
        const IdleFigures none;
        // Rows pair up by index, which works because both builds play one script. If the second
        // run stopped sooner, its missing windows print from default figures.
        const IdleFigures& other = i < busy.waits.size() ? busy.waits[i].idle : none;
        std::printf("| %s | %s | %s | %s | %s | 0; 0.00 %% |\n", game.waits[i].name.c_str(),
                    wakeups(game.waits[i].idle).c_str(), share(game.waits[i].idle).c_str(),
                    wakeups(other).c_str(), share(other).c_str());
    }
    const IdleFigures gameTotal = allWaits(game);
    const IdleFigures busyTotal = allWaits(busy);
    std::printf("| All of them: processor time per wake-up | %s | | %s | | |\n\n",
                perWakeup(gameTotal).c_str(), perWakeup(busyTotal).c_str());
    std::printf("¹ A process that never sleeps never wakes up: its cost is all processor.\n\n");
}

// --- references waiting for a key ---------------------------------------------------------

struct Reference {
    std::string name;
    IdleFigures idle;
    std::string problem;
};

void printReferences(const std::vector<Reference>& references) {
    std::printf("| Reference, waiting for a key | Wake-ups per second | Processor | Processor "
                "time per wake-up |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (const Reference& reference : references) {
        if (!reference.problem.empty()) {
            std::printf("| %s | not measured: %s | | |\n", reference.name.c_str(),
                        reference.problem.c_str());
            continue;
        }
        std::printf("| %s | %s | %s | %s |\n", reference.name.c_str(),
                    wakeups(reference.idle).c_str(), share(reference.idle).c_str(),
                    perWakeup(reference.idle).c_str());
    }
    std::printf("\n");
}

// --- key-to-echo latency ------------------------------------------------------------------

struct LatencyRun {
    // Samples taken before a failure stay here, so percentiles can come from fewer keys than were
    // asked for; only `complete` tells.
    std::vector<double> ms;
    IdleFigures idleAtTitle; // when asked for
    bool complete = false;
};

bool pressAndWait(Session& session, std::string_view key) {
    // Marks the end of the output before the key goes out, so that the end of an earlier frame
    // cannot pass for the answer.
    const std::size_t from = session.output.size();
    sendBytes(session.process, key);
    return waitFrameEnd(session, from).has_value();
}

// A digit, then Backspace, and so on: the guess field never fills. The pause before
// each key varies so that keys land at every point of the game's wait.
bool measureLatency(Session& session, int keys, std::vector<double>& latencyMs) {
    for (int i = 0; i < keys; ++i) {
        // Keys 0 to 9 pause for 0 to 9 ms and then the cycle starts again. As 10 is even, digits
        // get the even pauses and Backspaces the odd ones.
        readFor(session, i % 10);
        const std::size_t from = session.output.size();
        // Read before the write, so the cost of sending the key is part of the sample. The end
        // point is the time waitFrameEnd hands back, not a clock read after it returns.
        const auto sent = BenchClock::now();
        sendBytes(session.process, i % 2 == 0 ? std::string_view("5") : std::string_view("\x7f"));
        const auto arrived = waitFrameEnd(session, from);
        if (!arrived) {
            return false;
        }
        latencyMs.push_back(millisecondsBetween(sent, *arrived));
    }
    return true;
}

// Without libfaketime: title, Enter, N, M, then the keys in the guess field, Enter, S.
// A window of waiting at the title first when `windowMs` is not 0.
LatencyRun measureLatencyRun(const RunOptions& options, int keys, int windowMs) {
    Session session = startSession(options);
    LatencyRun result;
    bool ok = waitFrameWith(session, titlePrompt).has_value();
    if (windowMs > 0) {
        result.idleAtTitle = idleWindow(session, windowMs);
    }
    // The && chain stops at the first frame that does not come, and later keys are then not sent
    // to a screen that was never reached.
    ok = ok && pressAndWait(session, "\r") && pressAndWait(session, "n") &&
         pressAndWait(session, "m");
    ok = ok && measureLatency(session, keys, result.ms);
    ok = ok && pressAndWait(session, "\r");
    // Unlike the steps above, this and the wait for the ending run even after a failure, to bring
    // the process to its end before the next subject starts.
    sendBytes(session.process, "s");
    const Ending ending = waitForEnding(session);
    // The exit code does not matter here, but an end by a signal makes the run incomplete.
    result.complete = ok && WIFEXITED(ending.status);
    return result;
}

struct LatencySubject {
    std::string name;
    LatencyRun run;
};

void printLatencyRow(const std::vector<LatencySubject>& subjects, const char* label,
                     double fraction, const std::string& target) {
    std::printf("| %s |", label);
    for (const LatencySubject& subject : subjects) {
        // A subject without samples gives NaN and shows as a dash.
        std::printf(" %s |", format("%.3f ms", percentile(subject.run.ms, fraction)).c_str());
    }
    std::printf(" %s |\n", target.c_str());
}

// `subjects[1]` is the build that never sleeps.
void printLatency(const std::vector<LatencySubject>& subjects, int keys) {
    std::printf("| Key-to-echo latency, %d keys in the guess field |", keys);
    for (const LatencySubject& subject : subjects) {
        std::printf(" %s |", subject.name.c_str());
    }
    std::printf(" Target |\n|---|");
    // One separator more than there are subjects, for the Target column: four subjects give five
    // after the label's.
    for (std::size_t i = 0; i <= subjects.size(); ++i) {
        std::printf("---:|");
    }
    std::printf("\n");
    printLatencyRow(subjects, "Median", 0.5, "≤ 0.15 ms, and ≤ 1.5 × never sleeping");
    printLatencyRow(subjects, "99th percentile", 0.99, "");
    printLatencyRow(subjects, "Worst", 1.0, "");
    // Without samples from that build this is NaN, and the whole ratio row turns into dashes. Its
    // own column otherwise shows 1.00.
    const double busyMedian = median(subjects[1].run.ms);
    std::printf("| Median ÷ %s's median |", busyName);
    for (const LatencySubject& subject : subjects) {
        std::printf(" %s |", ratio(median(subject.run.ms), busyMedian).c_str());
    }
    std::printf(" ≤ 1.50 |\n\n");
}

std::string ownPath() {
    char path[4096];
    // readlink(2) writes no terminating zero, so the string is built from the returned length. An
    // error gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

RunOptions echoOptions(int timeoutMs) {
    RunOptions options;
    options.binary = ownPath();
    options.arguments = {"--echo-child", std::to_string(timeoutMs)};
    return options;
}

Reference robotsReference(int windowMs) {
    // A set of one, so that its totals can stand beside the figures of the single echo processes.
    const SetFigures robots = measureSet(Waiter::robots, 1, windowMs);
    return {"robots (bsdgames), at its first command", robots.idle, robots.problem};
}

} // namespace

bool reportWaiting(int windowMs, int latencyKeys) {
    const WaitRun gameWaits = measureWaits(QUORBALINTH_BINARY, windowMs);
    const WaitRun busyWaits = measureWaits(QUORBALINTH_BUSYPOLL_BINARY, windowMs);
    RunOptions busy;
    busy.binary = QUORBALINTH_BUSYPOLL_BINARY;
    // Braced initialisers are evaluated in order, so the four subjects are measured one after
    // another and do not disturb each other. Positions matter: printLatency divides by index 1,
    // and the references below take 2 and 3. The game builds get a window of 0 because their waits
    // have been measured above.
    const std::vector<LatencySubject> latency = {
        {"quorbalinth", measureLatencyRun(RunOptions{}, latencyKeys, 0)},
        {busyName, measureLatencyRun(busy, latencyKeys, 0)},
        {"echo floor: poll(2) for ever", measureLatencyRun(echoOptions(-1), latencyKeys, windowMs)},
        {"echo floor: poll(2) 10 ms", measureLatencyRun(echoOptions(10), latencyKeys, windowMs)},
    };
    const std::vector<Reference> references = {
        robotsReference(windowMs),
        {latency[2].name, latency[2].run.idleAtTitle, ""},
        {latency[3].name, latency[3].run.idleAtTitle, ""},
    };

    std::printf("### Waiting for keys\n\n");
    std::printf("At each wait: the scripted game above (clock frozen by libfaketime, so that the "
                "won game's code is known), held %.1f s at every wait it reaches, %.1f s after "
                "the wait's frame has arrived. Processor time from /proc/PID/schedstat, "
                "wake-ups (voluntary context switches) from /proc/PID/status, over the "
                "window.\n\n",
                windowMs / 1000.0, settleMs / 1000.0);
    printWaits(gameWaits, busyWaits);
    std::printf("The same window at a bare process that waits in poll(2), for ever or 10 ms at a "
                "time, and at a curses game:\n\n");
    printReferences(references);
    std::printf("Latency, without libfaketime: from the write of the key to the read that brings "
                "the end of the frame echoing it (a digit, then Backspace, after a pause of 0 to "
                "9 ms). The echo floors write each key straight back.\n\n");
    printLatency(latency, latencyKeys);

    // Of the references only the first can carry a problem; the echo children's text is left
    // empty, and their failures show in the loop over the latency runs.
    bool complete = gameWaits.complete && busyWaits.complete && references[0].problem.empty();
    for (const LatencySubject& subject : latency) {
        complete = complete && subject.run.complete;
    }
    return complete;
}
