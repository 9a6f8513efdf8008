#include "frame/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- State

// Signals whose default action ends the process, and which can wait for the loop: each
// hands the terminal back, then the process dies of it. Real-time signals join them at
// start.
constexpr int exitSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,   SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGXFSZ, SIGPROF, SIGPWR,  SIGVTALRM, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// A crash cannot go back to the loop: its handler hands the terminal back itself.
constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

struct Terminal {
    int inFd = 0;
    int outFd = 1;
    bool inTty = false;
    bool outTty = false;
    // The terminal whose settings the game changes: the input when it is one (raw mode),
    // else the output (its echo off); -1 for none.
    int ttyFd = -1;
    bool taken = false; // settings changed, `saved` still to be put back
    termios saved{};    // the settings as the shell left them
    termios ours{};     // the settings while the game has the terminal
    // What every hand-back ends with; fixed before any handler is installed.
    char release[64] = {};
    std::size_t releaseLength = 0;

    std::vector<int> caught; // the loop's signals that have the game's handlers
    sigset_t loopSet{};      // those signals, blocked outside the waits and writes
    sigset_t waitMask{};     // the mask while waiting: all of them let in
    sigset_t writeMask{};    // the mask while writing: the exit signals let in

    volatile sig_atomic_t exitSignal = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t continued = 0; // to take the terminal again
    // SIGTSTP is never caught: it stays blocked and pending, and this descriptor wakes the
    // wait for it. -1 when it was ignored at start.
    int stopFd = -1;
};

Terminal terminal;

// ---- Signal handlers: they record, the console's loop acts

void onExitSignal(int signal) {
    if (terminal.exitSignal == 0) {
        terminal.exitSignal = signal;
    }
}
void onResize(int) {
    terminal.resized = 1;
}
void onContinue(int) {
    terminal.continued = 1;
}

// Writes `bytes` only as far as the output takes them at once.
void writeWithoutWaiting(const char* bytes, std::size_t length) {
    pollfd ready{terminal.outFd, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
        return; // stalled: the terminal gets its settings back, if not its modes
    }
    while (length > 0) {
        const ssize_t n = write(terminal.outFd, bytes, length);
        if (n <= 0) {
            return;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// tcsetattr on the terminal the game changes, through EINTR.
bool setAttributes(const termios& settings) {
    while (tcsetattr(terminal.ttyFd, TCSANOW, &settings) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The settings back, and unread input discarded: typed-ahead keys must not reach the
// shell. False (errno set) when the settings could not be put back.
bool putSettingsBack() {
    if (!terminal.taken) {
        return true;
    }
    terminal.taken = false;
    const bool back = setAttributes(terminal.saved);
    const int error = errno;
    tcflush(terminal.ttyFd, TCIFLUSH);
    errno = error;
    return back;
}

// Async-signal-safe calls only: poll, write, tcsetattr, tcflush, raise.
void onCrash(int signal) {
    if (terminal.taken && terminal.outTty) {
        writeWithoutWaiting(terminal.release, terminal.releaseLength);
    }
    putSettingsBack();
    raise(signal); // SA_RESETHAND made this the default action
}

bool takeFlag(volatile sig_atomic_t& flag) {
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
        terminal.caught.push_back(signal);
    }
    return true;
}

std::vector<int> allExitSignals() {
    std::vector<int> signals(std::begin(exitSignals), std::end(exitSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back(signal);
    }
    return signals;
}

// The loop's signals are blocked except in the waits (ppoll lets them in and so wakes
// for them) and, for the exit signals, in the writes (no SA_RESTART: a write the terminal
// does not take is cut short).
bool installHandlers() {
    for (int signal : terminal.caught) {
        install(signal, SIG_DFL, 0); // a test may start again
    }
    terminal.caught.clear();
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
    sigemptyset(&terminal.loopSet);
    for (int signal : terminal.caught) {
        sigaddset(&terminal.loopSet, signal);
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &terminal.loopSet, &before);
    terminal.waitMask = before;
    terminal.writeMask = before;
    for (int signal : terminal.caught) {
        sigdelset(&terminal.waitMask, signal);
        sigaddset(&terminal.writeMask, signal);
    }
    for (int signal : allExitSignals()) {
        sigdelset(&terminal.writeMask, signal);
    }
}

// Blocks SIGTSTP for good and opens the descriptor that wakes the wait for it; unless it
// was ignored at start.
bool watchStops() {
    if (terminal.stopFd >= 0) {
        close(terminal.stopFd);
        terminal.stopFd = -1;
    }
    if (ignoredAtStart(SIGTSTP)) {
        return true;
    }
    const sigset_t tstp = onlySignal(SIGTSTP);
    if (!install(SIGTSTP, SIG_DFL, 0)) {
        return false;
    }
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    const int fd = signalfd(-1, &tstp, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Above the standard descriptors: one of them may be closed, and is not this.
    terminal.stopFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return terminal.stopFd >= 0;
}

// ppoll lets a signal in only while it sleeps: one that is pending while input is ready
// would wait for ever behind a busy input. Letting them in for a moment delivers them.
void deliverPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return;
    }
    for (int signal : terminal.caught) {
        if (sigismember(&pending, signal)) {
            sigset_t old;
            sigprocmask(SIG_SETMASK, &terminal.waitMask, &old);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            return;
        }
    }
}

// ---- Settings

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// No echo, no line editing, no signals from keys, no flow control, bytes as typed.
termios rawFrom(termios raw) {
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                          IXOFF | PARMRK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// The keyboard of a terminal that only shows the game: typed keys do not echo, and
// Ctrl+C still ends the program.
termios quietFrom(termios quiet) {
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    return quiet;
}

bool inForeground() {
    const pid_t foreground = tcgetpgrp(terminal.ttyFd);
    return foreground == -1 || foreground == getpgrp(); // -1: not our controlling terminal
}

IoResult failure(int error) {
    return {IoStatus::failed, error};
}

} // namespace

// ---- Taking and handing back

bool terminalStart(int inputFd, int outputFd, std::string_view releaseBytes) {
    // A test may start again on other descriptors.
    sigprocmask(SIG_UNBLOCK, &terminal.loopSet, nullptr);
    if (!putSettingsBack()) {
        return false;
    }
    terminal.inFd = inputFd;
    terminal.outFd = outputFd;
    terminal.inTty = isatty(inputFd) == 1;
    terminal.outTty = isatty(outputFd) == 1;
    terminal.ttyFd = terminal.inTty ? inputFd : terminal.outTty ? outputFd : -1;
    terminal.releaseLength = std::min(releaseBytes.size(), sizeof terminal.release);
    std::memcpy(terminal.release, releaseBytes.data(), terminal.releaseLength);
    terminal.exitSignal = 0;
    terminal.resized = 0;
    terminal.continued = 0;
    if (!installHandlers() || !watchStops()) {
        return false;
    }
    blockLoopSignals();
    return true;
}

bool terminalInputIsTty() {
    return terminal.inTty;
}
bool terminalOutputIsTty() {
    return terminal.outTty;
}

TakeResult terminalTake() {
    if (terminal.ttyFd < 0) {
        return TakeResult::taken;
    }
    while (!inForeground()) {
        terminal.taken = false; // the shell has the terminal now, and its settings
        // As the kernel stops a program in the background that reaches for its terminal:
        // the shell shows the game stopped, and continues it when it is brought back.
        // (`fg` continues only a stopped job: a running one would never hear of it.)
        if (ignoredAtStart(SIGTTOU)) {
            return TakeResult::background;
        }
        kill(getpid(), SIGTTOU);
        if (!inForeground()) {
            return TakeResult::background; // nobody stopped it: continued in the background
        }
    }
    termios now{};
    if (tcgetattr(terminal.ttyFd, &now) != 0) {
        return TakeResult::failed;
    }
    // Unless they are still ours, these are the shell's settings now (it may have put its
    // own back while the game was stopped), and they are what the game hands back.
    if (!terminal.taken || !sameSettings(now, terminal.ours)) {
        terminal.saved = now;
    }
    terminal.ours = terminal.inTty ? rawFrom(terminal.saved) : quietFrom(terminal.saved);
    if (!setAttributes(terminal.ours)) {
        return TakeResult::failed;
    }
    terminal.taken = true;
    terminal.continued = 0; // the continue that brought it here is answered
    return TakeResult::taken;
}

bool terminalHandBack(std::string_view bytes, bool patient) {
    if (terminal.taken && terminal.outTty) {
        std::string out(bytes);
        out.append(terminal.release, terminal.releaseLength);
        // A terminal that is gone needs no modes back; one that a signal cut short gets
        // what it takes at once.
        if (!patient || terminalWrite(out).status == IoStatus::interrupted) {
            writeWithoutWaiting(out.data(), out.size());
        }
    }
    return putSettingsBack();
}

// ---- Input and output

IoResult terminalWrite(std::string_view bytes) {
    sigset_t old;
    sigprocmask(SIG_SETMASK, &terminal.writeMask, &old);
    IoResult result;
    while (!bytes.empty()) {
        if (terminal.exitSignal != 0) {
            result = {IoStatus::interrupted, 0};
            break;
        }
        const ssize_t n = write(terminal.outFd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            const bool gone = error == EIO && terminal.outTty;
            result = gone ? IoResult{IoStatus::hungUp, error} : failure(error);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (result.status == IoStatus::done && terminal.exitSignal != 0) {
        result = {IoStatus::interrupted, 0}; // it came as the last bytes went out
    }
    return result;
}

IoResult terminalRead(std::string& out, int timeoutMs) {
    if (terminal.exitSignal != 0) {
        return {IoStatus::nothing, 0}; // the caller ends first
    }
    pollfd fds[2] = {{terminal.inFd, POLLIN, 0}, {terminal.stopFd, POLLIN, 0}};
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int ready = ppoll(fds, terminal.stopFd >= 0 ? 2 : 1, timeoutMs < 0 ? nullptr : &timeout,
                            &terminal.waitMask);
    deliverPending();
    if (ready < 0) {
        return errno == EINTR ? IoResult{IoStatus::nothing, 0} : failure(errno);
    }
    if (ready == 0 || fds[0].revents == 0) {
        return {IoStatus::nothing, 0}; // a time-out, or a stop: the caller looks for it
    }
    if (fds[0].revents & POLLNVAL) {
        return failure(EBADF);
    }
    char buffer[4096];
    const ssize_t n = read(terminal.inFd, buffer, sizeof buffer);
    if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        return {IoStatus::done, 0};
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return {IoStatus::nothing, 0};
    }
    if (terminal.inTty && (n == 0 || errno == EIO)) {
        return {IoStatus::hungUp, EIO}; // a terminal in raw mode ends only by hanging up
    }
    return n == 0 ? IoResult{IoStatus::ended, 0} : failure(errno);
}

bool terminalSize(int& rows, int& columns) {
    winsize size{};
    if (ioctl(terminal.outFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return false;
    }
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

// ---- Signals

int terminalPendingExit() {
    deliverPending();
    return terminal.exitSignal;
}

bool terminalTakeResize() {
    return takeFlag(terminal.resized);
}

bool terminalTakeContinue() {
    return takeFlag(terminal.continued);
}

bool terminalSuspendAsked() {
    sigset_t pending;
    return terminal.stopFd >= 0 && sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP);
}

// The stop is the SIGTSTP that came, kept pending (blocked) while the terminal was handed
// back: a continue that comes meanwhile makes the kernel drop it, so none is ever lost.
// A stop made afresh here would drop a continue that came just before it.
void terminalSuspend() {
    const sigset_t tstp = onlySignal(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr); // stops here, until continued
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
}

bool terminalCatches(int signal) {
    return std::find(terminal.caught.begin(), terminal.caught.end(), signal) !=
           terminal.caught.end();
}

void terminalDieOf(int signal) {
    install(signal, SIG_DFL, 0);
    const sigset_t set = onlySignal(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
