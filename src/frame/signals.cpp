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
    std::vector<int> caught; // the loop's signals that have the game's handlers
    sigset_t loopSet{};      // those signals, blocked outside the waits and writes
    sigset_t waitMask{};     // the mask while waiting: all of them let in
    sigset_t writeMask{};    // the mask while writing: the exit signals let in

    volatile sig_atomic_t exitSignal = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t continued = 0;
    // SIGTSTP is never caught: it stays blocked and pending, and this descriptor wakes the
    // wait for it. -1 when it was ignored at start.
    int stopFd = -1;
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

// The loop's signals are blocked except in the waits (ppoll lets them in and so wakes
// for them) and, for the exit signals, in the writes (no SA_RESTART: a write the terminal
// does not take is cut short).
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

void blockLoopSignals() {
    sigemptyset(&signals.loopSet);
    for (int signal : signals.caught) {
        sigaddset(&signals.loopSet, signal);
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &signals.loopSet, &before);
    signals.waitMask = before;
    signals.writeMask = before;
    for (int signal : signals.caught) {
        sigdelset(&signals.waitMask, signal);
        sigaddset(&signals.writeMask, signal);
    }
    for (int signal : allExitSignals()) {
        sigdelset(&signals.writeMask, signal);
    }
}

// Blocks SIGTSTP for good and opens the descriptor that wakes the wait for it; unless it
// was ignored at start.
bool watchStops() {
    if (signals.stopFd >= 0) {
        close(signals.stopFd);
        signals.stopFd = -1;
    }
    if (ignoredAtStart(SIGTSTP)) {
        return true;
    }
    const sigset_t tstp = onlySignal(SIGTSTP);
    if (!install(SIGTSTP, SIG_DFL, 0)) {
        return false;
    }
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    int fd = signalfd(-1, &tstp, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // A standard descriptor was closed, and this is not it: move it above them.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    signals.stopFd = fd;
    return fd >= 0;
}

// ppoll lets a signal in only while it sleeps: one that is pending while input is ready
// would wait for ever behind a busy input. Letting them in for a moment delivers them.
void deliverPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return;
    }
    for (int signal : signals.caught) {
        if (sigismember(&pending, signal)) {
            sigset_t old;
            sigprocmask(SIG_SETMASK, &signals.waitMask, &old);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            return;
        }
    }
}

Woken sleepIn(pollfd* fds, nfds_t count, int timeoutMs, const sigset_t& mask) {
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int ready = ppoll(fds, count, timeoutMs < 0 ? nullptr : &timeout, &mask);
    deliverPending();
    if (ready < 0) {
        return errno == EINTR ? Woken::signal : Woken::failed;
    }
    if (ready == 0) {
        return Woken::timedOut;
    }
    return count > 0 && fds[0].revents != 0 ? Woken::ready : Woken::signal;
}

} // namespace

// ---- Start

bool signalsStart(void (*restoreAfterCrash)()) {
    sigprocmask(SIG_UNBLOCK, &signals.loopSet, nullptr); // a test may start again
    signals.exitSignal = 0;
    signals.resized = 0;
    signals.continued = 0;
    signals.restoreAfterCrash = restoreAfterCrash;
    if (!installHandlers() || !watchStops()) {
        return false;
    }
    blockLoopSignals();
    return true;
}

// ---- What has arrived

int exitSignal() {
    deliverPending();
    return signals.exitSignal;
}

bool wasResized() {
    return consumed(signals.resized);
}

bool wasContinued() {
    return consumed(signals.continued);
}

bool catchesSignal(int signal) {
    return std::find(signals.caught.begin(), signals.caught.end(), signal) != signals.caught.end();
}

// ---- Stopping

bool stopAsked() {
    sigset_t pending;
    return signals.stopFd >= 0 && sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP);
}

// The stop is the SIGTSTP that came, kept pending (blocked) while the terminal was handed
// back: a continue that comes meanwhile makes the kernel drop it, so none is ever lost.
// A stop made afresh here would drop a continue that came just before it.
void stopNow() {
    const sigset_t tstp = onlySignal(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr); // stops here, until continued
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
}

bool stopsTheGame(int signal) {
    sigset_t mask;
    return !ignoredAtStart(signal) && sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 &&
           !sigismember(&mask, signal);
}

// ---- Waits

Woken waitForInput(int fd, int timeoutMs) {
    // A handler that ran since the loop last looked (in a write, or as pending signals were
    // let in) would wake nobody: the loop acts on what it recorded first. Past this point
    // the loop's signals are blocked until ppoll lets them in, and wake it.
    if (signals.exitSignal != 0 || signals.resized != 0 || signals.continued != 0) {
        return Woken::signal;
    }
    pollfd fds[2] = {};
    nfds_t count = 0;
    if (fd >= 0) {
        fds[count++] = {fd, POLLIN, 0};
    }
    if (signals.stopFd >= 0) {
        fds[count++] = {signals.stopFd, POLLIN, 0};
    }
    const Woken woken = sleepIn(fds, count, timeoutMs, signals.waitMask);
    return woken == Woken::ready && fd < 0 ? Woken::signal : woken; // a stop is a signal
}

Woken waitForOutput(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    return sleepIn(&ready, 1, -1, signals.writeMask);
}

sigset_t letInExitSignals() {
    sigset_t old;
    sigprocmask(SIG_SETMASK, &signals.writeMask, &old);
    return old;
}

void restoreSignalMask(const sigset_t& mask) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// ---- Dying

void dieOf(int signal) {
    install(signal, SIG_DFL, 0);
    const sigset_t set = onlySignal(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
