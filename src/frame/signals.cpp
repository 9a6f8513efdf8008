// The process's signals: the handlers that record, the window that makes a signal cut a
// blocking call short, the waits, stopping, and dying of a signal.
#include "frame/signals.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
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

// How soon the kick cuts a blocking call short.
constexpr long kickNs = 5'000'000;

// The window's values: which signals cut the call in it short.
enum : int { noWindow, anySignalWindow, exitSignalWindow, quietWindow };

struct Signals {
    std::vector<int> caught;   // the loop's signals that have the game's handlers
    bool watchesStops = false; // SIGTSTP was not ignored at start
    bool ttouStops = false;    // SIGTTOU, SIGTTIN neither ignored nor blocked at start
    bool ttinStops = false;
    // The kick's timer sends this signal (an exit signal when it comes from anyone else).
    int kickSignal = 0;
    bool kickSignalIgnored = false; // ignored at start: only the timer's own count
    timer_t kick{};
    bool hasKick = false;

    // Written by the handlers.
    volatile sig_atomic_t exitSignal = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t continued = 0;
    // Which signals cut short the call now under way; read by the handlers.
    volatile sig_atomic_t window = noWindow;
    // Learnt at a wake-up: SIGTSTP is never caught, it stays blocked and pending until
    // the game stops by it.
    bool stopAsked = false;

    // Reports SIGTSTP pending; -1 before the start, or when SIGTSTP was ignored.
    int pendingFd = -1;
    void (*restoreAfterCrash)() = nullptr;
};

Signals signals;

// ---- The kick

// Async-signal-safe, and errno is kept: the handlers call it.
void armKick() {
    if (!signals.hasKick) {
        return;
    }
    const int error = errno;
    itimerspec once{};
    once.it_value.tv_nsec = kickNs;
    timer_settime(signals.kick, 0, &once, nullptr);
    errno = error;
}

// Whether what has been recorded must cut short the call in the window. Async-signal-safe.
bool callToCut() {
    switch (signals.window) {
    case anySignalWindow:
        return signals.exitSignal != 0 || signals.resized != 0 || signals.continued != 0;
    case exitSignalWindow:
        return signals.exitSignal != 0;
    default:
        return false;
    }
}

// A handler may run after the window's check and before its call: the kick then comes
// once the call has begun, and again, until the window closes.
void kickIfCalledFor() {
    if (callToCut()) {
        armKick();
    }
}

// ---- Handlers: they record, the console's loop acts

void onExitSignal(int signal, siginfo_t* info, void*) {
    if (signal == signals.kickSignal) {
        if (info->si_code == SI_TIMER) {
            kickIfCalledFor(); // its arrival has cut the call short
            return;
        }
        if (signals.kickSignalIgnored) {
            return;
        }
    }
    if (signals.exitSignal == 0) {
        signals.exitSignal = signal;
    }
    kickIfCalledFor();
}
void onResize(int) {
    signals.resized = 1;
    kickIfCalledFor();
}
void onContinue(int) {
    signals.continued = 1;
    kickIfCalledFor();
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

// No SA_RESTART: a call that an exit signal comes to is cut short.
bool installExitHandler(int signal) {
    struct sigaction action {};
    action.sa_sigaction = onExitSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) {
        return false;
    }
    signals.caught.push_back(signal);
    return true;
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

bool installHandlers() {
    for (int signal : signals.caught) {
        install(signal, SIG_DFL, 0); // a test may start again
    }
    signals.caught.clear();
    bool installed =
        catchSignal(SIGWINCH, onResize, SA_RESTART) && catchSignal(SIGCONT, onContinue, SA_RESTART);
    signals.kickSignal = SIGRTMIN;
    signals.kickSignalIgnored = ignoredAtStart(signals.kickSignal);
    for (int signal : allExitSignals()) {
        if (signal == signals.kickSignal || !ignoredAtStart(signal)) {
            installed = installed && installExitHandler(signal);
        }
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

// Lets the loop's signals in for good, and blocks SIGTSTP for good.
void setMask() {
    signals.watchesStops = !ignoredAtStart(SIGTSTP);
    signals.ttouStops = !ignoredAtStart(SIGTTOU) && !blockedAtStart(SIGTTOU);
    signals.ttinStops = !ignoredAtStart(SIGTTIN) && !blockedAtStart(SIGTTIN);
    sigset_t caught;
    sigemptyset(&caught);
    for (int signal : signals.caught) {
        sigaddset(&caught, signal);
    }
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
    if (signals.watchesStops) {
        const sigset_t tstp = onlySignal(SIGTSTP);
        sigprocmask(SIG_BLOCK, &tstp, nullptr);
    }
}

// The descriptor that reports SIGTSTP pending, above the standard ones even when one of
// those was closed.
bool openPendingDescriptor() {
    if (signals.pendingFd >= 0) {
        close(signals.pendingFd);
        signals.pendingFd = -1;
    }
    if (!signals.watchesStops) {
        return true;
    }
    const sigset_t tstp = onlySignal(SIGTSTP);
    int fd = signalfd(-1, &tstp, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    signals.pendingFd = fd;
    return fd >= 0;
}

bool makeKick() {
    if (signals.hasKick) {
        timer_delete(signals.kick);
        signals.hasKick = false;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signals.kickSignal;
    signals.hasKick = timer_create(CLOCK_MONOTONIC, &event, &signals.kick) == 0;
    return signals.hasKick;
}

// ---- Waiting

long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// SIGTSTP pending, as the pending descriptor said: noted, left pending.
void learnStop() {
    sigset_t pending;
    if (sigpending(&pending) == 0) {
        signals.stopAsked = signals.watchesStops && sigismember(&pending, SIGTSTP) == 1;
    }
}

// Sleeps in `slots` until one is ready, a signal of the window comes, or the deadline
// (-1: none). A signal the window does not name lets the sleep go on.
Woken sleepIn(pollfd* slots, nfds_t count, long long deadline, const SignalWindow& window) {
    for (;;) {
        if (window.signalCame()) {
            return Woken::signal;
        }
        const long long left = deadline < 0 ? -1 : std::max(deadline - nowMs(), 0LL);
        const timespec timeout{static_cast<time_t>(left / 1000), (left % 1000) * 1000000L};
        const int ready = ppoll(slots, count, left < 0 ? nullptr : &timeout, nullptr);
        if (ready > 0) {
            return Woken::ready;
        }
        if (ready == 0) {
            return Woken::timedOut;
        }
        if (errno != EINTR) {
            return Woken::failed;
        }
    }
}

} // namespace

// ---- Start

bool signalsStart(void (*restoreAfterCrash)()) {
    signals.exitSignal = 0;
    signals.resized = 0;
    signals.continued = 0;
    signals.window = noWindow;
    signals.stopAsked = false;
    signals.restoreAfterCrash = restoreAfterCrash;
    if (!installHandlers()) {
        return false;
    }
    if (!ignoredAtStart(SIGTSTP) && !install(SIGTSTP, SIG_DFL, 0)) {
        return false;
    }
    setMask();
    return openPendingDescriptor() && makeKick();
}

// ---- What has arrived

int signalsExitSignal() {
    return signals.exitSignal;
}

bool signalsConsumeResized() {
    return consumed(signals.resized);
}

bool signalsConsumeContinued() {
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
// A stop made afresh here would drop a continue that came just before it. The continue's
// handler records it as the process goes on.
void signalsStopNow() {
    learnStop();
    if (signals.exitSignal != 0) {
        return; // it came during the hand-back: the game ends instead
    }
    const sigset_t tstp = onlySignal(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr); // stops here, until continued
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    signals.stopAsked = false;
}

bool signalsStopsTheGame(int signal) {
    return signal == SIGTTOU ? signals.ttouStops : signal == SIGTTIN && signals.ttinStops;
}

// ---- The window and the waits

SignalWindow::SignalWindow(WakeOn wakeOn) : outer_(signals.window) {
    if (outer_ == noWindow) {
        signals.window = wakeOn == WakeOn::anySignal     ? anySignalWindow
                         : wakeOn == WakeOn::exitSignals ? exitSignalWindow
                                                         : quietWindow;
    }
}

SignalWindow::~SignalWindow() {
    signals.window = outer_;
}

bool SignalWindow::signalCame() const {
    return callToCut() || (signals.window == anySignalWindow && signals.stopAsked);
}

Woken signalsWaitForInput(int fd, int timeoutMs, WakeOn wakeOn) {
    const SignalWindow window(wakeOn);
    pollfd slots[2] = {};
    nfds_t count = 0;
    const int own = fd >= 0 ? static_cast<int>(count++) : -1;
    if (own >= 0) {
        slots[own] = {fd, POLLIN, 0};
    }
    const bool watchStops = signals.window == anySignalWindow && signals.pendingFd >= 0;
    const int pendingSlot = watchStops ? static_cast<int>(count++) : -1;
    if (pendingSlot >= 0) {
        slots[pendingSlot] = {signals.pendingFd, POLLIN, 0};
    }
    const Woken woken = sleepIn(slots, count, timeoutMs < 0 ? -1 : nowMs() + timeoutMs, window);
    if (woken != Woken::ready) {
        return woken;
    }
    if (pendingSlot >= 0 && slots[pendingSlot].revents != 0) {
        learnStop();
    }
    return own >= 0 && slots[own].revents != 0 ? Woken::ready : Woken::signal;
}

Woken signalsWaitForOutput(int fd) {
    const SignalWindow window(WakeOn::exitSignals);
    pollfd slot{fd, POLLOUT, 0};
    return sleepIn(&slot, 1, -1, window);
}

void signalsCutShortSoon() {
    armKick();
}

// ---- Dying

void signalsDieOf(int signal) {
    install(signal, SIG_DFL, 0);
    const sigset_t set = onlySignal(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
