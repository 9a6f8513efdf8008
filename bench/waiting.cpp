/*
 * Measures what processes cost while they wait for a key, and prints one table for the game's
 * waits and one for references. measureWaits plays the same script against both builds of the game
 * and opens a measuring window from a callback at each step that names a wait; echoReference opens
 * one on a bare echo process, and both go through idleWindow, which settles first and then
 * measures. The robots figures come from measureSet instead. echoChild is the other end of an echo
 * reference: the code that runs in the child and answers its keys.
 */
#include "waiting.h"

#include "game_script.h"
#include "key_subject.h"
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

// Returns 0 on "s" or when its input ends, 1 when a terminal call or a write fails.
int echoChild(int timeoutMs) {
    termios raw{};
    if (tcgetattr(0, &raw) != 0) {
        return 1;
    }
    // Raw mode hands over each key at once, without waiting for a newline, and stops the
    // terminal's own echo, so that a key comes back only inside the frame written below.
    cfmakeraw(&raw);
    if (tcsetattr(0, TCSANOW, &raw) != 0) {
        return 1;
    }
    const std::string title = std::string("\x1b[?2026h") + titlePrompt + "\x1b[?2026l";
    if (write(1, title.data(), title.size()) < 0) {
        return 1;
    }
    for (;;) {
        pollfd input{0, POLLIN, 0};
        // A timeout gives 0 and an interrupted poll -1; both just wait again. With a timeout of 10
        // ms that makes up to about 100 wake-ups a second without any key.
        if (poll(&input, 1, timeoutMs) <= 0) {
            continue;
        }
        char key[64];
        const ssize_t n = read(0, key, sizeof key);
        // Only the first byte is compared, so an "s" that arrives behind another key in the same
        // read is echoed.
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

// Expects the session to stand at a frame already. The callback passes the window's time in
// readFor, on the same session that is being measured.
IdleFigures idleWindow(Session& session, int windowMs) {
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

// The number of windows a full run must produce; measureWaits checks its results against it.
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
    // playScript calls this in the middle of the script, so the game is held at the wait for as
    // long as the window lasts.
    const auto atWait = [&](Session& session, const Step& step, std::size_t) {
        if (!step.waitsAt.empty()) {
            result.waits.push_back({step.waitsAt, idleWindow(session, windowMs)});
        }
    };
    const std::vector<Step> steps = gameScript(true);
    const ScriptRun run = playScript(options, steps, atWait);
    // A script that ran to its end is not enough: the number of windows taken must match the
    // number of waits too.
    result.complete = run.complete && result.waits.size() == waitsInScript(steps);
    return result;
}

// The pattern goes through printf, so "%%" prints a single percent sign.
std::string share(const IdleFigures& idle) {
    return format("%.3f %%", idle.cpuPercent());
}

std::string wakeups(const IdleFigures& idle) {
    return format("%.1f", idle.wakeupsPerSecond());
}

std::string perWakeup(const IdleFigures& idle) {
    // Nanoseconds to microseconds: 5300 gives "5.3 µs".
    return format("%.1f µs", idle.cpuNsPerWakeup() / 1000);
}

// Adds up the raw figures, so that the ratio weighs each wake-up equally. 2 wake-ups costing 10000
// ns and 8 costing 20000 ns make 3 µs each; averaging the two windows' 5 and 2.5 would say 3.75.
// No window at all, or one invalid window, makes the total invalid.
IdleFigures allWaits(const WaitRun& run) {
    IdleFigures total;
    total.valid = !run.waits.empty();
    for (const WaitFigures& wait : run.waits) {
        total.cpuNs += wait.idle.cpuNs;
        total.wakeups += wait.idle.wakeups;
        total.seconds += wait.idle.seconds;
        total.valid = total.valid && wait.idle.valid;
    }
    return total;
}

// Rows are paired by index under the game's names, which holds because both runs play the same
// steps in the same order.
void printWaits(const WaitRun& game, const WaitRun& busy) {
    std::printf("| Waiting at | quorbalinth: wake-ups per second | quorbalinth: processor | "
                "%s: wake-ups per second ¹ | %s: processor | Target |\n",
                busyName, busyName);
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < game.waits.size(); ++i) {
        const IdleFigures none;
        // A busy run that stopped early leaves default figures in its columns instead of
        // shortening the table.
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

// An echo floor at its first frame, for a window of waiting.
Reference echoReference(int timeoutMs, int windowMs) {
    const KeySubject subject = echoSubject(timeoutMs);
    Typing typing = openSubject(subject);
    Reference reference{subject.name, {}, ""};
    if (typing.ok) {
        reference.idle = idleWindow(typing.session, windowMs);
    }
    // closeSubject stands first so that it runs in every case; behind the `||` it would be skipped
    // for an invalid window.
    if (!closeSubject(typing, subject) || !reference.idle.valid) {
        reference.problem = "it did not run through";
    }
    return reference;
}

// A set of one game; the set's own problem text becomes the row's.
Reference robotsReference(int windowMs) {
    const SetFigures robots = measureSet(Waiter::robots, 1, windowMs);
    return {"robots (bsdgames), at its first command", robots.idle, robots.problem};
}

} // namespace

bool reportWaiting(int windowMs) {
    const WaitRun gameWaits = measureWaits(QUORBALINTH_BINARY, windowMs);
    const WaitRun busyWaits = measureWaits(QUORBALINTH_BUSYPOLL_BINARY, windowMs);
    // A braced list is evaluated from left to right, so the three references are measured one
    // after another and never share a window.
    const std::vector<Reference> references = {
        robotsReference(windowMs),
        echoReference(-1, windowMs),
        echoReference(10, windowMs),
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

    bool complete = gameWaits.complete && busyWaits.complete;
    for (const Reference& reference : references) {
        complete = complete && reference.problem.empty();
    }
    return complete;
}
