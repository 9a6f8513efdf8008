// The process's signals: the handlers that record, the masks, the waits that learn what
// is pending, stopping, and dying of a signal.
#include "frame/signals.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- State

// Signals whose default action ends the process, and which can wait for the loop: each
// hands the terminal back, then the process dies of it. Real-time signals join them.
constexpr int exitSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,   SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGXFSZ, SIGPROF, SIGPWR,  SIGVTALRM, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// A crash cannot go back to the loop: its handler hands the terminal back itself.
constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

struct Signals {
    std::vector<int> caught;   // the loop's signals that have the game's handlers
    sigset_t loopSet{};        // those signals, blocked outside the waits
    sigset_t waitMask{};       // the mask while waiting for input: all of them let in
    sigset_t exitMask{};       // the mask while a call may block: the exit signals let in
    bool watchesStops = false; // SIGTSTP was not ignored at start
    bool ttouStops = false;    // SIGTTOU, SIGTTIN neither ignored nor blocked at start
    bool ttinStops = false;

    // Written by the handlers.
    volatile sig_atomic_t exitSignal = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t continued = 0;
    // Learnt at a wake-up: SIGTSTP is never caught, it stays blocked and pending until
    // the game stops by it.
    bool stopAsked = false;

    // Reports the loop's signals and SIGTSTP pending; -1 before the start.
    int pendingFd = -1;
    void (*restoreAfterCrash)() = nullptr;
};

Signals signals;

// ---- Handlers: they record, the console's loop acts

void onExitSignal(int signal) {
    if (signals.exitSignal == 0) {
        signals.exitSignal = signal;
    }
}
void onResize(int) {
    signals.resized = 1;
}
void onContinue(int) {
    signals.continued = 1;
}

// Async-signal-safe calls only, in the restore too.
void onCrash(int signal) {
    if (signals.restoreAfterCrash != nullptr) {
        signals.restoreAfterCrash();
    }
    raise(signal); // SA_RESETHAND made this the default action
}

bool consumed(volatile sig_atomic_t& flag) {
    if (!flag) {
        return false;
    }
    flag = 0;
    return true;
}

// ---- Installing the handlers

sigset_t onlySignal(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

bool ignoredAtStart(int signal) {
    struct sigaction old {};
    return sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

bool install(int signal, void (*handler)(int), unsigned flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = static_cast<int>(flags);
    sigemptyset(&action.sa_mask);
    return sigaction(signal, &action, nullptr) == 0;
}

// Installs `handler` unless the signal was ignored at start (nohup, a shell's `&`).
bool catchSignal(int signal, void (*handler)(int), unsigned flags) {
    if (ignoredAtStart(signal)) {
        return true;
    }
    if (!install(signal, handler, flags)) {
        return false;
    }
    if (handler != onCrash) {
        signals.caught.push_back(signal);
    }
    return true;
}

std::vector<int> allExitSignals() {
    std::vector<int> all(std::begin(exitSignals), std::end(exitSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        all.push_back(signal);
    }
    return all;
}

// No SA_RESTART for the exit signals: a call they are let in for is cut short.
bool installHandlers() {
    for (int signal : signals.caught) {
        install(signal, SIG_DFL, 0); // a test may start again
    }
    signals.caught.clear();
    bool installed =
        catchSignal(SIGWINCH, onResize, SA_RESTART) && catchSignal(SIGCONT, onContinue, SA_RESTART);
    for (int signal : allExitSignals()) {
        installed = installed && catchSignal(signal, onExitSignal, 0);
    }
    for (int signal : crashSignals) {
        installed = installed && catchSignal(signal, onCrash, SA_RESETHAND | SA_NODEFER);
    }
    return installed;
}

bool blockedAtStart(int signal) {
    sigset_t mask;
    return sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signal) == 1;
}

// Blocks the loop's signals, and SIGTSTP for good; works out the masks that let them in.
void blockLoopSignals() {
    signals.watchesStops = !ignoredAtStart(SIGTSTP);
    signals.ttouStops = !ignoredAtStart(SIGTTOU) && !blockedAtStart(SIGTTOU);
    signals.ttinStops = !ignoredAtStart(SIGTTIN) && !blockedAtStart(SIGTTIN);
    sigemptyset(&signals.loopSet);
    for (int signal : signals.caught) {
        sigaddset(&signals.loopSet, signal);
    }
    sigset_t blocked = signals.loopSet;
    if (signals.watchesStops) {
        sigaddset(&blocked, SIGTSTP);
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &blocked, &before);
    signals.waitMask = before;
    signals.exitMask = before;
    sigaddset(&signals.exitMask, SIGTSTP);
    for (int signal : signals.caught) {
        sigdelset(&signals.waitMask, signal);
        sigaddset(&signals.exitMask, signal);
    }
    for (int signal : allExitSignals()) {
        sigdelset(&signals.exitMask, signal);
    }
    if (signals.watchesStops) {
        sigaddset(&signals.waitMask, SIGTSTP); // its default action stops: only stopNow lets it in
    }
}

// The descriptor that reports the loop's signals and SIGTSTP pending, above the standard
// ones even when one of those was closed.
bool openPendingDescriptor() {
    if (signals.pendingFd >= 0) {
        close(signals.pendingFd);
    }
    sigset_t watched = signals.loopSet;
    if (signals.watchesStops) {
        sigaddset(&watched, SIGTSTP);
    }
    int fd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    signals.pendingFd = fd;
    return fd >= 0;
}

// ---- Learning what is pending

// A wait that ends on a ready descriptor sets the old mask back before any signal that
// came meanwhile is delivered: such a signal would wait behind a busy input for ever.
// The pending descriptor said one waits: SIGTSTP is noted, the others are let in for a
// moment, so that their handlers record them.
void learnPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return;
    }
    signals.stopAsked = signals.watchesStops && sigismember(&pending, SIGTSTP) == 1;
    const bool caughtWaits =
        std::any_of(signals.caught.begin(), signals.caught.end(),
                    [&pending](int signal) { return sigismember(&pending, signal) == 1; });
    if (caughtWaits) {
        sigset_t old;
        sigprocmask(SIG_SETMASK, &signals.waitMask, &old);
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
}

// Sleeps in `slots` under `mask`. The slot for the descriptor the caller waits for is
// `own` (-1: none), the pending descriptor's is `pendingSlot` (-1: not watched).
Woken sleepIn(pollfd* slots, nfds_t count, int own, int pendingSlot, int timeoutMs,
              const sigset_t& mask) {
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int ready = ppoll(slots, count, timeoutMs < 0 ? nullptr : &timeout, &mask);
    const int error = errno;
    if (ready < 0) {
        errno = error;
        return error == EINTR ? Woken::signal : Woken::failed;
    }
    if (ready == 0) {
        return Woken::timedOut;
    }
    if (pendingSlot >= 0 && slots[pendingSlot].revents != 0) {
        learnPending();
    }
    return own >= 0 && slots[own].revents != 0 ? Woken::ready : Woken::signal;
}

} // namespace

// ---- Start

bool signalsStart(void (*restoreAfterCrash)()) {
    sigprocmask(SIG_UNBLOCK, &signals.loopSet, nullptr); // a test may start again
    signals.exitSignal = 0;
    signals.resized = 0;
    signals.continued = 0;
    signals.stopAsked = false;
    signals.restoreAfterCrash = restoreAfterCrash;
    if (!installHandlers()) {
        return false;
    }
    if (!ignoredAtStart(SIGTSTP) && !install(SIGTSTP, SIG_DFL, 0)) {
        return false;
    }
    blockLoopSignals();
    return openPendingDescriptor();
}

// ---- What has arrived

int signalsExitSignal() {
    return signals.exitSignal;
}

bool signalsTakeResized() {
    return consumed(signals.resized);
}

bool signalsTakeContinued() {
    return consumed(signals.continued);
}

bool signalsStopAsked() {
    return signals.stopAsked;
}

bool signalsCatches(int signal) {
    return std::find(signals.caught.begin(), signals.caught.end(), signal) != signals.caught.end();
}

// ---- Stopping

// The stop is the SIGTSTP that came, kept pending (blocked) while the terminal was handed
// back: a continue that comes meanwhile makes the kernel drop it, so none is ever lost.
// A stop made afresh here would drop a continue that came just before it. The stop is a
// wait like the others: what came before it and while it lasted is learnt on either side
// (the continue among it, so that one take follows, not two).
void signalsStopNow() {
    learnPending();
    if (signals.exitSignal != 0) {
        return; // it came during the hand-back: the game ends instead
    }
    const sigset_t tstp = onlySignal(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr); // stops here, until continued
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    signals.stopAsked = false;
    learnPending();
}

bool signalsStopsTheGame(int signal) {
    return signal == SIGTTOU ? signals.ttouStops : signal == SIGTTIN && signals.ttinStops;
}

// ---- Waits

Woken signalsWaitForInput(int fd, int timeoutMs, WakeOn wakeOn) {
    pollfd slots[2] = {};
    nfds_t count = 0;
    const int own = fd >= 0 ? static_cast<int>(count++) : -1;
    if (own >= 0) {
        slots[own] = {fd, POLLIN, 0};
    }
    if (wakeOn == WakeOn::exitSignals) {
        return sleepIn(slots, count, own, -1, timeoutMs, signals.exitMask);
    }
    const int pendingSlot = static_cast<int>(count++);
    slots[pendingSlot] = {signals.pendingFd, POLLIN, 0};
    return sleepIn(slots, count, own, pendingSlot, timeoutMs, signals.waitMask);
}

Woken signalsWaitForOutput(int fd) {
    pollfd slot{fd, POLLOUT, 0};
    return sleepIn(&slot, 1, 0, -1, -1, signals.exitMask);
}

sigset_t signalsLetInExitSignals() {
    sigset_t old;
    sigprocmask(SIG_SETMASK, &signals.exitMask, &old);
    return old;
}

void signalsRestoreMask(const sigset_t& mask) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// ---- Dying

void signalsDieOf(int signal) {
    install(signal, SIG_DFL, 0);
    const sigset_t set = onlySignal(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
