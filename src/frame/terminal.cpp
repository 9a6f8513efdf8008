#include "frame/terminal.h"

#include "frame/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// ---- State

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
};

Terminal terminal;

// ---- The foreground

enum class Foreground { yes, no, hungUp };

// Whether the game's process group is the terminal's foreground group: only then is the
// terminal the game's to touch. Async-signal-safe.
Foreground foreground() {
    const pid_t group = tcgetpgrp(terminal.ttyFd);
    if (group == -1) {
        // Not our controlling terminal (ENOTTY): no shell shares it, it is ours.
        return errno == EIO ? Foreground::hungUp : Foreground::yes;
    }
    return group == getpgrp() ? Foreground::yes : Foreground::no;
}

// Claims the terminal for the game: returns once the game is in its foreground. In the
// background the kernel stops the game's group at the claim, as it stops any program
// there that reaches for its terminal, and tries again on every continue: the claim
// returns when the shell has brought the game to the foreground, or when an exit signal
// cuts the wait short (interrupted). The reach is a change of the foreground group to the
// game's own (which it already is when it may), stopped by SIGTTOU; where that is ignored,
// a read of no bytes, stopped by SIGTTIN. Where neither would stop the game, it only
// looks. Being the kernel's own check, the claim cannot miss an fg that comes meanwhile.
TakeResult claimForeground() {
    const bool changeGroup = stopsTheGame(SIGTTOU);
    if (!changeGroup && !(stopsTheGame(SIGTTIN) && terminal.inTty)) {
        switch (foreground()) {
        case Foreground::yes:
            return TakeResult::taken;
        case Foreground::no:
            return TakeResult::background;
        case Foreground::hungUp:
            return TakeResult::hungUp;
        }
    }
    const sigset_t old = letInExitSignals();
    char none = 0;
    int claimed = 0;
    do {
        claimed = changeGroup ? tcsetpgrp(terminal.ttyFd, getpgrp())
                              : static_cast<int>(read(terminal.ttyFd, &none, 0));
    } while (claimed != 0 && errno == EINTR && exitSignal() == 0);
    const int error = errno;
    restoreSignalMask(old);
    if (claimed == 0 || error == ENOTTY) { // ENOTTY: not the controlling terminal, no shell's
        return TakeResult::taken;
    }
    if (error == EINTR) {
        return TakeResult::interrupted;
    }
    if (error == EIO) { // a hang-up, or a group nothing can stop (orphaned, SIGTTIN ignored)
        return foreground() == Foreground::hungUp ? TakeResult::hungUp : TakeResult::background;
    }
    errno = error;
    return TakeResult::failed;
}

// ---- Settings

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
// shell. False (errno set) when the settings could not be put back. Async-signal-safe.
bool putSettingsBack() {
    const bool back = setAttributes(terminal.saved);
    const int error = errno;
    tcflush(terminal.ttyFd, TCIFLUSH);
    errno = error;
    return back;
}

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

// ---- Descriptors

// The input terminal through an open file of the game's own, not blocking. The shell's
// open file is shared with it, and a blocking read there could be caught by a stop and
// then finish in the shell's cooked mode. Left as it is when the terminal cannot be
// opened again (another user's terminal, no /proc).
void readInputThroughOwnFile() {
    const std::string path = "/proc/self/fd/" + std::to_string(terminal.inFd);
    const int access = terminal.inFd == terminal.outFd ? O_RDWR : O_RDONLY;
    const int own = open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) {
        return;
    }
    if (isatty(own) == 1) {
        dup2(own, terminal.inFd);
    }
    close(own);
}

// Writes `bytes` only as far as the output takes them at once. Async-signal-safe.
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

IoResult failure(int error) {
    return {IoStatus::failed, error};
}

} // namespace

// ---- Start

void terminalStart(int inputFd, int outputFd, std::string_view releaseBytes) {
    if (terminal.taken) {
        putSettingsBack(); // a test may start again on other descriptors
    }
    terminal = Terminal{};
    terminal.inFd = inputFd;
    terminal.outFd = outputFd;
    terminal.inTty = isatty(inputFd) == 1;
    terminal.outTty = isatty(outputFd) == 1;
    terminal.ttyFd = terminal.inTty ? inputFd : terminal.outTty ? outputFd : -1;
    terminal.releaseLength = std::min(releaseBytes.size(), sizeof terminal.release);
    std::memcpy(terminal.release, releaseBytes.data(), terminal.releaseLength);
    if (terminal.inTty) {
        readInputThroughOwnFile();
    }
}

void terminalRestoreAfterCrash() {
    if (!terminal.taken || foreground() != Foreground::yes) {
        return;
    }
    if (terminal.outTty) {
        writeWithoutWaiting(terminal.release, terminal.releaseLength);
    }
    putSettingsBack();
}

bool terminalInputIsTty() {
    return terminal.inTty;
}
bool terminalOutputIsTty() {
    return terminal.outTty;
}

// ---- Taking over and handing back

TakeResult terminalTake() {
    if (terminal.ttyFd < 0) {
        return TakeResult::taken;
    }
    if (const TakeResult claimed = claimForeground(); claimed != TakeResult::taken) {
        terminal.taken = false; // the shell has the terminal now, and its settings
        return claimed;
    }
    termios now{};
    if (tcgetattr(terminal.ttyFd, &now) != 0) {
        return errno == EIO ? TakeResult::hungUp : TakeResult::failed;
    }
    // Unless they are still ours, these are the shell's settings now (it may have put its
    // own back while the game was stopped), and they are what the game hands back.
    if (!terminal.taken || !sameSettings(now, terminal.ours)) {
        terminal.saved = now;
    }
    terminal.ours = terminal.inTty ? rawFrom(terminal.saved) : quietFrom(terminal.saved);
    if (!setAttributes(terminal.ours)) {
        return errno == EIO ? TakeResult::hungUp : TakeResult::failed;
    }
    terminal.taken = true;
    return TakeResult::taken;
}

IoResult terminalHandBack(std::string_view bytes, SlowTerminal slow) {
    if (!terminal.taken) {
        return {};
    }
    terminal.taken = false;
    switch (foreground()) {
    case Foreground::yes:
        break;
    case Foreground::no:
        return {}; // the shell has taken it back, and put its own settings
    case Foreground::hungUp:
        return {IoStatus::hungUp, EIO};
    }
    IoResult result;
    if (terminal.outTty) {
        std::string out(bytes);
        out.append(terminal.release, terminal.releaseLength);
        if (slow == SlowTerminal::waitFor) {
            result = terminalWrite(out);
        }
        // A terminal that is gone needs no modes back; one that a signal cut short gets
        // what it takes at once.
        if (slow == SlowTerminal::dontWait || result.status == IoStatus::interrupted) {
            writeWithoutWaiting(out.data(), out.size());
        }
    }
    if (!putSettingsBack()) {
        return errno == EIO ? IoResult{IoStatus::hungUp, EIO} : failure(errno);
    }
    // Of the write, only what ends the program matters now.
    return result.status == IoStatus::failed ? IoResult{} : result;
}

// ---- Input and output

IoResult terminalWrite(std::string_view bytes) {
    const sigset_t old = letInExitSignals();
    IoResult result;
    while (!bytes.empty()) {
        if (exitSignal() != 0) {
            result = {IoStatus::interrupted, 0};
            break;
        }
        const ssize_t n = write(terminal.outFd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Not now: an output left non-blocking by another program is full. Wait until it
        // takes more; the flag belongs to a file shared with others and stays as it is.
        if (n < 0 && errno == EAGAIN) {
            if (waitForOutput(terminal.outFd) == Woken::failed) {
                result = failure(errno);
                break;
            }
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
    restoreSignalMask(old);
    if (result.status == IoStatus::done && exitSignal() != 0) {
        result = {IoStatus::interrupted, 0}; // it came as the last bytes went out
    }
    return result;
}

IoResult terminalRead(std::string& out, int timeoutMs) {
    if (exitSignal() != 0) {
        return {IoStatus::nothing, 0}; // the caller ends first
    }
    switch (waitForInput(terminal.inFd, timeoutMs)) {
    case Woken::ready:
        break;
    case Woken::signal:
    case Woken::timedOut:
        return {IoStatus::nothing, 0}; // the caller looks for a signal or a stop
    case Woken::failed:
        return failure(errno);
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
