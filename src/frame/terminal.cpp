#include "frame/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int inFd = 0;
int outFd = 1;
bool inTty = false;
bool outTty = false;
bool rawOn = false;
termios saved{};

// What the crash handler writes; fixed before any handler is installed.
char emergency[64];
std::size_t emergencyLength = 0;

// Signal handlers only record; the console's poll loop acts. The signals are blocked
// except inside ppoll(2), so they never cut a frame short and always wake the wait.
constexpr int handledSignals[] = {SIGWINCH, SIGCONT, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP};
sigset_t waitMask;                 // the signal mask while waiting for input
volatile sig_atomic_t resized = 0; // or continued: either way, draw it all again
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t suspendAsked = 0;

void onResize(int) {
    resized = 1;
}
void onStop(int signal) {
    stopSignal = signal;
}
void onSuspend(int) {
    suspendAsked = 1;
}

bool takeFlag(volatile sig_atomic_t& flag) {
    if (!flag) {
        return false;
    }
    flag = 0;
    return true;
}

void blockHandledSignals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : handledSignals) {
        sigaddset(&handled, signal);
    }
    sigprocmask(SIG_BLOCK, &handled, &waitMask);
    for (int signal : handledSignals) {
        sigdelset(&waitMask, signal);
    }
}

// Async-signal-safe calls only: write, tcsetattr, raise.
void onCrash(int signal) {
    if (outTty) {
        [[maybe_unused]] ssize_t n = write(outFd, emergency, emergencyLength);
    }
    if (rawOn) {
        tcsetattr(inFd, TCSANOW, &saved);
    }
    raise(signal); // SA_RESETHAND made this the default action
}

void install(int signal, void (*handler)(int), unsigned flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = static_cast<int>(flags);
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

bool enterRaw() {
    termios raw = saved;
    // No echo, no line editing, no signals from keys, no flow control, bytes as typed.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                          IXOFF | PARMRK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(inFd, TCSANOW, &raw) == 0;
}

} // namespace

void terminalStart(int inputFd, int outputFd, std::string_view emergencyBytes) {
    terminalRestore();
    inFd = inputFd;
    outFd = outputFd;
    inTty = isatty(inFd) == 1;
    outTty = isatty(outFd) == 1;
    emergencyLength = std::min(emergencyBytes.size(), sizeof emergency);
    std::memcpy(emergency, emergencyBytes.data(), emergencyLength);
    if (inTty && tcgetattr(inFd, &saved) == 0) {
        rawOn = enterRaw();
    }
    blockHandledSignals();
    install(SIGWINCH, onResize, SA_RESTART);
    install(SIGCONT, onResize, SA_RESTART);
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        install(signal, onStop, SA_RESTART);
    }
    install(SIGTSTP, onSuspend, SA_RESTART);
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        install(signal, onCrash, SA_RESETHAND | SA_NODEFER);
    }
    signal(SIGPIPE, SIG_IGN); // a closed output shows as EPIPE from write
}

bool terminalInputIsTty() {
    return inTty;
}
bool terminalOutputIsTty() {
    return outTty;
}

bool terminalWrite(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(outFd, bytes.data(), bytes.size());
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

ReadResult terminalRead(std::string& out, int timeoutMs) {
    pollfd fds[1] = {{inFd, POLLIN, 0}};
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    if (ppoll(fds, 1, &timeout, &waitMask) <= 0) {
        return ReadResult::timeout; // time-out, or a signal (EINTR): the caller looks again
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t n = read(inFd, buffer, sizeof buffer);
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

bool terminalTakeResize() {
    return takeFlag(resized);
}

int terminalPendingStop() {
    return stopSignal;
}

bool terminalTakeSuspend() {
    return takeFlag(suspendAsked);
}

void terminalSuspend() {
    terminalRestore();
    raise(SIGSTOP);
    // The SIGCONT that woke us asks for the repaint the caller makes anyway.
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    const timespec now{};
    sigtimedwait(&cont, nullptr, &now);
    // Continued: the shell may have changed the settings meanwhile; take them afresh.
    if (inTty && tcgetattr(inFd, &saved) == 0) {
        rawOn = enterRaw();
    }
}

bool terminalSize(int& rows, int& columns) {
    winsize size{};
    if (ioctl(outFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return false;
    }
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

void terminalRestore() {
    if (rawOn) {
        // TCSAFLUSH: keys typed but not read stay out of the shell.
        tcsetattr(inFd, TCSAFLUSH, &saved);
        rawOn = false;
    }
}

void terminalDieOf(int signal) {
    terminalRestore();
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
