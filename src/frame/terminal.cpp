// The terminal: its descriptors and settings, the claim on its foreground, taking it over
// and handing it back, reads and writes, its size.
#include "frame/terminal.h"

#include "frame/signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// ---- State

struct Terminal {
    int inFd = 0;
    int outFd = 1;
    bool inTty = false;
    bool outTty = false;
    bool inputIsOutput = false; // one terminal for the keys and the screen
    // The output could not be given a non-blocking file of the game's own (a socket,
    // another user's terminal): the exit signals are let in while it is written.
    bool writesMayBlock = false;
    // The terminal whose settings the game changes: the input when it is one (raw mode),
    // else the output (its echo off); -1 for none.
    int ttyFd = -1;
    bool taken = false; // settings changed, `saved` still to be put back
    termios saved{};    // the settings as the shell left them
    termios ours{};     // the settings while the game has the terminal
    // What every hand-back ends with: constant bytes, set before any handler is installed.
    std::string_view release;
};

Terminal terminal;

// ---- Whose the terminal is

enum class Owner {
    game,         // the game's process group is the terminal's foreground group
    anotherGroup, // the shell, or another job
    nobody,       // hung up
};

// Whose the terminal is: only the game's is the game's to touch. Async-signal-safe.
Owner terminalOwner() {
    const pid_t group = tcgetpgrp(terminal.ttyFd);
    if (group == -1) {
        // Not our controlling terminal (ENOTTY): no shell shares it, it is ours.
        return errno == EIO ? Owner::nobody : Owner::game;
    }
    return group == getpgrp() ? Owner::game : Owner::anotherGroup;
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
    const bool changeGroup = signalsStopsTheGame(SIGTTOU);
    if (!changeGroup && !(signalsStopsTheGame(SIGTTIN) && terminal.inTty)) {
        switch (terminalOwner()) {
        case Owner::game:
            return TakeResult::taken;
        case Owner::anotherGroup:
            return TakeResult::background;
        case Owner::nobody:
            return TakeResult::hungUp;
        }
    }
    // Letting the exit signals in delivers any that wait; one that comes while the game
    // is stopped here cuts the claim short once it is continued.
    const sigset_t old = signalsLetInExitSignals();
    char none = 0;
    int claimed = -1;
    int error = EINTR;
    while (claimed != 0 && error == EINTR && signalsExitSignal() == 0) {
        claimed = changeGroup ? tcsetpgrp(terminal.ttyFd, getpgrp())
                              : static_cast<int>(read(terminal.ttyFd, &none, 0));
        error = claimed == 0 ? 0 : errno;
    }
    signalsRestoreMask(old);
    if (claimed == 0 || error == ENOTTY) { // ENOTTY: not the controlling terminal, no shell's
        return TakeResult::taken;
    }
    if (error == EINTR) {
        return TakeResult::interrupted;
    }
    if (error == EIO) { // a hang-up, or a group nothing can stop (orphaned, SIGTTIN ignored)
        return terminalOwner() == Owner::nobody ? TakeResult::hungUp : TakeResult::background;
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

bool sameDevice(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

// Puts a non-blocking open file of the game's own in place of `fd` (and of `alsoFd`, -1:
// none) when `fd` is a terminal or a pipe. The shell's open file is shared with it: its
// flags are the shell's, and a blocking read there could be caught by a stop and then
// finish in the shell's cooked mode. False when there is no such file: `fd` is something
// else (a file never blocks), or cannot be opened again (a socket, another user's
// terminal, no /proc), and is left as it is.
bool reopenNonBlocking(int fd, int access, int alsoFd = -1) {
    struct stat kind {};
    if (fstat(fd, &kind) != 0 || !(S_ISFIFO(kind.st_mode) || isatty(fd) == 1)) {
        return false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) {
        return false;
    }
    struct stat reopened {};
    const bool same = fstat(own, &reopened) == 0 && reopened.st_ino == kind.st_ino &&
                      reopened.st_dev == kind.st_dev;
    if (same) {
        dup2(own, fd);
        if (alsoFd >= 0) {
            dup2(own, alsoFd);
        }
    }
    close(own);
    return same;
}

// Whether writes to `fd`, as it is, could block: a pipe, a socket or a terminal.
bool mayBlock(int fd) {
    struct stat kind {};
    return fstat(fd, &kind) == 0 &&
           (S_ISFIFO(kind.st_mode) || S_ISSOCK(kind.st_mode) || isatty(fd) == 1);
}

// Writes `bytes` only as far as the output takes them at once. Async-signal-safe.
void writeWithoutWaiting(const char* bytes, std::size_t length) {
    if (terminal.writesMayBlock) {
        pollfd ready{terminal.outFd, POLLOUT, 0};
        if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
            return; // stalled: the terminal gets its settings back, if not its modes
        }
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
    terminal.inputIsOutput =
        terminal.inTty && terminal.outTty && sameDevice(terminal.inFd, terminal.outFd);
    terminal.ttyFd = terminal.inTty ? inputFd : terminal.outTty ? outputFd : -1;
    terminal.release = releaseBytes;
    bool outputReopened = false;
    if (terminal.inputIsOutput) {
        outputReopened = reopenNonBlocking(inputFd, O_RDWR, outputFd);
    } else {
        if (terminal.inTty) {
            reopenNonBlocking(inputFd, O_RDONLY);
        }
        outputReopened = reopenNonBlocking(outputFd, O_WRONLY);
    }
    terminal.writesMayBlock = !outputReopened && mayBlock(outputFd);
}

void terminalRestoreAfterCrash() {
    if (!terminal.taken || terminalOwner() != Owner::game) {
        return;
    }
    if (terminal.outTty) {
        writeWithoutWaiting(terminal.release.data(), terminal.release.size());
    }
    putSettingsBack();
}

bool terminalInputIsTty() {
    return terminal.inTty;
}
bool terminalOutputIsTty() {
    return terminal.outTty;
}
bool terminalInputIsOutput() {
    return terminal.inputIsOutput;
}

bool terminalIsOurs() {
    return terminal.ttyFd < 0 || terminalOwner() == Owner::game;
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

WriteResult terminalHandBack(std::string_view bytes, SlowTerminal slow) {
    if (!terminal.taken) {
        return {};
    }
    terminal.taken = false;
    switch (terminalOwner()) {
    case Owner::game:
        break;
    case Owner::anotherGroup:
        return {}; // the shell has taken it back, and put its own settings
    case Owner::nobody:
        return {WriteStatus::hungUp, EIO};
    }
    WriteResult result;
    if (terminal.outTty) {
        std::string out(bytes);
        out += terminal.release;
        if (slow == SlowTerminal::waitFor) {
            result = terminalWrite(out);
        }
        // A terminal that is gone needs no modes back; one that a signal cut short gets
        // what it takes at once of the rest.
        if (slow == SlowTerminal::dontWait || result.status == WriteStatus::interrupted) {
            writeWithoutWaiting(out.data() + result.written, out.size() - result.written);
        }
    }
    if (!putSettingsBack()) {
        const int error = errno;
        return {error == EIO ? WriteStatus::hungUp : WriteStatus::failed, error};
    }
    // Of the write, only what ends the program matters now.
    return result.status == WriteStatus::failed ? WriteResult{} : result;
}

// ---- Input and output

WriteResult terminalWrite(std::string_view bytes) {
    const bool letIn = terminal.writesMayBlock;
    sigset_t old{};
    if (letIn) {
        old = signalsLetInExitSignals();
    }
    WriteResult result;
    while (result.written < bytes.size()) {
        if (signalsExitSignal() != 0) {
            result.status = WriteStatus::interrupted;
            break;
        }
        const ssize_t n =
            write(terminal.outFd, bytes.data() + result.written, bytes.size() - result.written);
        if (n > 0) {
            result.written += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        if (error == EINTR) {
            continue;
        }
        // Not now: the terminal or pipe is full. Wait until it takes more.
        if (error == EAGAIN) {
            if (signalsWaitForOutput(terminal.outFd) == Woken::failed) {
                result.status = WriteStatus::failed;
                result.error = errno;
                break;
            }
            continue;
        }
        result.status = error == EIO && terminal.outTty ? WriteStatus::hungUp : WriteStatus::failed;
        result.error = error;
        break;
    }
    if (letIn) {
        signalsRestoreMask(old);
    }
    if (result.status == WriteStatus::done && signalsExitSignal() != 0) {
        result.status = WriteStatus::interrupted; // it came as the last bytes went out
    }
    return result;
}

ReadResult terminalRead(std::string& out, int timeoutMs, WakeOn wakeOn) {
    switch (signalsWaitForInput(terminal.inFd, timeoutMs, wakeOn)) {
    case Woken::ready:
        break;
    case Woken::signal:
    case Woken::timedOut:
        return {ReadStatus::nothing, 0}; // the caller looks for a signal or a stop
    case Woken::failed:
        return {ReadStatus::failed, errno};
    }
    char buffer[4096];
    const ssize_t n = read(terminal.inFd, buffer, sizeof buffer);
    if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        return {ReadStatus::done, 0};
    }
    const int error = n < 0 ? errno : 0;
    if (error == EINTR || error == EAGAIN) {
        return {ReadStatus::nothing, 0};
    }
    if (terminal.inTty && (n == 0 || error == EIO)) {
        return {ReadStatus::hungUp, EIO}; // a terminal in raw mode ends only by hanging up
    }
    return n == 0 ? ReadResult{ReadStatus::ended, 0} : ReadResult{ReadStatus::failed, error};
}

std::optional<GridSize> terminalSize() {
    winsize size{};
    if (ioctl(terminal.outFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return std::nullopt; // 0: the kernel knows no size either
    }
    return GridSize{size.ws_row, size.ws_col};
}
