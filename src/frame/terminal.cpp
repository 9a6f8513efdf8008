#include "frame/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// ---- State

// Signal handlers only record; the console's poll loop acts. The signals are blocked
// except inside ppoll(2), so they never cut a frame short and always wake the wait.
constexpr int loopSignals[] = {SIGWINCH, SIGCONT, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP};
constexpr int exitSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// A crash cannot go back to the loop: its handler hands the terminal back itself.
constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

struct Terminal {
    int inFd = 0;
    int outFd = 1;
    bool inTty = false;
    bool outTty = false;
    bool taken = false; // raw mode on, `saved` still to be put back
    termios saved{};    // the input terminal's settings when it was taken
    // What every hand-back ends with; fixed before any handler is installed.
    char release[64] = {};
    std::size_t releaseLength = 0;
    sigset_t waitMask{};               // the signal mask while waiting for input
    volatile sig_atomic_t resized = 0; // or continued: either way, draw it all again
    volatile sig_atomic_t stopSignal = 0;
    volatile sig_atomic_t suspendAsked = 0;
};

Terminal terminal;

// ---- Signal handlers

void onResize(int) {
    terminal.resized = 1;
}
void onStop(int signal) {
    terminal.stopSignal = signal;
}
void onSuspend(int) {
    terminal.suspendAsked = 1;
}

// Async-signal-safe calls only: write, tcsetattr, raise.
void onCrash(int signal) {
    if (terminal.outTty) {
        [[maybe_unused]] ssize_t n =
            write(terminal.outFd, terminal.release, terminal.releaseLength);
    }
    if (terminal.taken) {
        tcsetattr(terminal.inFd, TCSANOW, &terminal.saved);
    }
    raise(signal); // SA_RESETHAND made this the default action
}

// Reads and clears a flag a handler set.
bool takeFlag(volatile sig_atomic_t& flag) {
    if (!flag) {
        return false;
    }
    flag = 0;
    return true;
}

bool install(int signal, void (*handler)(int), unsigned flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = static_cast<int>(flags);
    sigemptyset(&action.sa_mask);
    return sigaction(signal, &action, nullptr) == 0;
}

bool installHandlers() {
    bool installed = install(SIGWINCH, onResize, SA_RESTART) &&
                     install(SIGCONT, onResize, SA_RESTART) &&
                     install(SIGTSTP, onSuspend, SA_RESTART);
    for (int signal : exitSignals) {
        installed = installed && install(signal, onStop, SA_RESTART);
    }
    for (int signal : crashSignals) {
        installed = installed && install(signal, onCrash, SA_RESETHAND | SA_NODEFER);
    }
    // A closed output shows as EPIPE from write.
    return installed && install(SIGPIPE, SIG_IGN, 0);
}

// Blocks the loop's signals and works out the mask that lets them in during ppoll.
void blockLoopSignals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : loopSignals) {
        sigaddset(&handled, signal);
    }
    sigprocmask(SIG_BLOCK, &handled, &terminal.waitMask);
    for (int signal : loopSignals) {
        sigdelset(&terminal.waitMask, signal);
    }
}

// ---- Settings

// tcsetattr on the input terminal, through EINTR.
bool setAttributes(const termios& settings, int when) {
    while (tcsetattr(terminal.inFd, when, &settings) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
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

bool putSettingsBack() {
    if (!terminal.taken) {
        return true;
    }
    terminal.taken = false;
    // TCSAFLUSH: keys typed but not read stay out of the shell.
    return setAttributes(terminal.saved, TCSAFLUSH);
}

// Writes on a blocking descriptor, through EINTR.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// ---- Taking and handing back

bool terminalStart(int inputFd, int outputFd, std::string_view releaseBytes) {
    if (!putSettingsBack()) { // a test may start again on other descriptors
        return false;
    }
    terminal.inFd = inputFd;
    terminal.outFd = outputFd;
    terminal.inTty = isatty(inputFd) == 1;
    terminal.outTty = isatty(outputFd) == 1;
    terminal.releaseLength = std::min(releaseBytes.size(), sizeof terminal.release);
    std::memcpy(terminal.release, releaseBytes.data(), terminal.releaseLength);
    blockLoopSignals();
    return installHandlers();
}

bool terminalInputIsTty() {
    return terminal.inTty;
}
bool terminalOutputIsTty() {
    return terminal.outTty;
}

bool terminalTake() {
    if (!terminal.inTty) {
        return true;
    }
    // The settings are read afresh each time: the shell may have changed them while the
    // game was stopped.
    termios now{};
    if (tcgetattr(terminal.inFd, &now) != 0) {
        return false;
    }
    terminal.saved = now;
    terminal.taken = setAttributes(rawFrom(now), TCSANOW);
    return terminal.taken;
}

bool terminalHandBack(std::string_view bytes) {
    if (terminal.outTty) {
        std::string out(bytes);
        out.append(terminal.release, terminal.releaseLength);
        writeAll(terminal.outFd, out); // a terminal that is gone needs no modes back
    }
    return putSettingsBack();
}

// ---- Input and output

bool terminalWrite(std::string_view bytes) {
    return writeAll(terminal.outFd, bytes);
}

ReadResult terminalRead(std::string& out, int timeoutMs) {
    pollfd fds[1] = {{terminal.inFd, POLLIN, 0}};
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    if (ppoll(fds, 1, &timeout, &terminal.waitMask) <= 0) {
        return ReadResult::timeout; // time-out, or a signal (EINTR): the caller looks again
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t n = read(terminal.inFd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            return ReadResult::data;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return ReadResult::timeout;
        }
        return ReadResult::ended; // end of file, hang-up (EIO) or another failure
    }
    if (fds[0].revents & POLLNVAL) {
        return ReadResult::ended;
    }
    return ReadResult::timeout;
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

bool terminalTakeResize() {
    return takeFlag(terminal.resized);
}

int terminalPendingStop() {
    return terminal.stopSignal;
}

bool terminalTakeSuspend() {
    return takeFlag(terminal.suspendAsked);
}

void terminalSuspend() {
    raise(SIGSTOP);
    // The SIGCONT that woke us asks for the repaint the caller makes anyway.
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    const timespec now{};
    sigtimedwait(&cont, nullptr, &now);
}

void terminalDieOf(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
