// The signal core in-process, over a pipe: what a wait ends on, and what it leaves
// recorded. Each case runs in a child of its own, whose signals it changes.
#include "frame/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sends `signal` to this process `ms` from now, from the kernel's timer, while the case
// waits.
void signalIn(int signal, long ms) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signal;
    timer_t timer{};
    timer_create(CLOCK_MONOTONIC, &event, &timer);
    // The interval stays zero, so the timer fires once.
    itimerspec once{};
    once.it_value.tv_sec = ms / 1000;
    // The nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    once.it_value.tv_nsec = (ms % 1000) * 1000000L;
    timer_settime(timer, 0, &once, nullptr);
}

// Both ends stay open until the child exits, so a wait on the read end is not ended by an end of
// input.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2] = {-1, -1};
        if (pipe(ends) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
};

bool aSigwinchWakesTheWaitAndIsReportedOnce() {
    const Pipe keys;
    signalIn(SIGWINCH, 50);
    // The order matters: the first call takes the report and the second must find none. An exit
    // signal of 0 means that none came.
    return signalsWaitForInput(keys.read, 5000) == Woken::signal && signalsConsumeResized() &&
           !signalsConsumeResized() && signalsExitSignal() == 0;
}

bool aReadyByteAndSigtermGiveBoth() {
    const Pipe keys;
    char byte = 'k';
    if (write(keys.write, &byte, 1) != 1) {
        return false;
    }
    // Raised before the wait begins, so the wait must notice a signal that is already recorded.
    raise(SIGTERM);
    const Woken woken = signalsWaitForInput(keys.read, 5000);
    // Cleared so that the k checked below can only have come from the pipe.
    byte = 0;
    return (woken == Woken::ready || woken == Woken::signal) && signalsExitSignal() == SIGTERM &&
           read(keys.read, &byte, 1) == 1 && byte == 'k';
}

bool aSigtstpGivesAStopToAskFor() {
    const Pipe keys;
    signalIn(SIGTSTP, 50);
    // Had the signal stopped the child instead, the parent's waitpid, which does not ask for
    // stops, would go on waiting.
    return signalsWaitForInput(keys.read, 5000) == Woken::signal && signalsStopAsked();
}

bool aWaitForExitSignalsSleepsThroughSigwinch() {
    const Pipe keys;
    signalIn(SIGWINCH, 20);
    // The resize arrives at 20 ms, yet the wait must last its full 300 ms and leave the resize
    // recorded for later.
    return signalsWaitForInput(keys.read, 300, WakeOn::exitSignals) == Woken::timedOut &&
           signalsConsumeResized();
}

bool aWaitForOutputOnAFullPipeEndsAtSigterm() {
    const Pipe screen;
    // Without this flag the filling loop would block on the full pipe, since nobody reads it; with
    // it, the write fails and the loop ends.
    fcntl(screen.write, F_SETFL, O_NONBLOCK);
    const char filler[4096] = {};
    while (write(screen.write, filler, sizeof filler) > 0) {
    }
    signalIn(SIGTERM, 50);
    return signalsWaitForOutput(screen.write) == Woken::signal && signalsExitSignal() == SIGTERM;
}

struct SignalCase {
    const char* what;
    bool (*run)();
};

TEST(Signals, EachWaitEndsOnWhatItWaitsFor) {
    const SignalCase cases[] = {
        {"a SIGWINCH while waiting wakes the wait and is reported once",
         aSigwinchWakesTheWaitAndIsReportedOnce},
        {"a ready byte and a SIGTERM together give the byte and the exit signal",
         aReadyByteAndSigtermGiveBoth},
        {"a SIGTSTP gives a stop to ask for", aSigtstpGivesAStopToAskFor},
        {"a wait for exit signals alone sleeps through SIGWINCH",
         aWaitForExitSignalsSleepsThroughSigwinch},
        {"a wait for output on a full pipe ends at SIGTERM",
         aWaitForOutputOnAFullPipeEndsAtSigterm},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        if (child == 0) {
            // The result travels as the exit status, since a check that failed in the child would
            // not reach the parent's test. _exit skips the exit handlers and buffered output
            // copied from the parent.
            _exit(signalsStart(nullptr) && c.run() ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
    }
}

} // namespace
