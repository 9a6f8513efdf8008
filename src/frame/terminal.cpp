// The terminal: its descriptors and settings, the claim on its foreground, taking it over
// and handing it back, reads and writes, its size.
#include "frame/terminal.h"

#include "frame/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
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
    bool inputIsOutput = false;  // one terminal for the keys and the screen
    bool outputMayBlock = false; // a terminal, a pipe or a socket: a write may wait
    // The terminal whose settings the game changes: the input when it is one (raw mode),
    // else the output (its echo off); -1 for none.
    int ttyFd = -1;
    pid_t session = -1; // the game's session: its controlling terminal is a shell's
    bool taken = false; // settings changed, `saved` still to be put back
    bool everTaken = false;
    termios saved{}; // the settings as the shell left them
    termios ours{};  // the settings while the game has the terminal
    // Bytes still to come that the terminal took in before raw mode, in its line
    // discipline's way: their line feeds were carriage returns (ICRNL).
    std::size_t cookedAhead = 0;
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

// Whose the terminal is: only the game's is the game's to touch. A terminal that is not
// the game's controlling terminal (the master side of a pty, another session's) knows no
// job of the game's: it is the game's. A hung-up terminal answers EIO to every question.
// Async-signal-safe.
Owner terminalOwner() {
    const pid_t session = tcgetsid(terminal.ttyFd);
    if (session == -1 || session != terminal.session) {
        return session == -1 && errno == EIO ? Owner::nobody : Owner::game;
    }
    const pid_t group = tcgetpgrp(terminal.ttyFd);
    if (group == -1) {
        return errno == EIO ? Owner::nobody : Owner::game;
    }
    return group == getpgrp() ? Owner::game : Owner::anotherGroup;
}

// What a take comes to with the terminal `owner`'s.
TakeResult takeResultFor(Owner owner) {
    switch (owner) {
    case Owner::game:
        return TakeResult::taken;
    case Owner::anotherGroup:
        return TakeResult::leftToTheShell;
    case Owner::nobody:
        break;
    }
    return TakeResult::hungUp;
}

// What an answer of EIO (or ENOTTY, from a change of group) from the terminal means: a
// hang-up when the terminal is gone; in the background, a game nothing stops there.
TakeResult afterRefusal() {
    return takeResultFor(terminalOwner());
}

// The claim's reach, made again until the kernel lets it through (0), an exit signal
// comes (EINTR) or the kernel refuses it (the error). An exit signal that comes while the
// game is stopped here cuts the claim short once it is continued.
int reachForTheTerminal(bool changeGroup) {
    const SignalWindow window(WakeOn::exitSignals);
    char none = 0;
    for (;;) {
        if (window.signalCame()) {
            return EINTR;
        }
        const int claimed = changeGroup ? tcsetpgrp(terminal.ttyFd, getpgrp())
                                        : static_cast<int>(read(terminal.ttyFd, &none, 0));
        if (claimed == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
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
    if (const Owner owner = terminalOwner(); owner != Owner::anotherGroup) {
        return takeResultFor(owner);
    }
    const bool changeGroup = signalsStopsTheGame(SIGTTOU);
    if (!changeGroup && !(signalsStopsTheGame(SIGTTIN) && terminal.inTty)) {
        return TakeResult::leftToTheShell;
    }
    switch (const int error = reachForTheTerminal(changeGroup)) {
    case 0:
        return TakeResult::taken;
    case EINTR:
        return TakeResult::interrupted;
    // A hang-up, or a group that nothing can stop: an orphaned one (whose change of group
    // the kernel answers ENOTTY), or one with SIGTTIN ignored.
    case EIO:
    case ENOTTY:
        return afterRefusal();
    default:
        errno = error;
        return TakeResult::failed;
    }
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

// How many bytes wait that the terminal translated under `settings`: with ICRNL, each
// Enter became a line feed. In canonical mode the count stops at the last line's end,
// which is where the line feeds are.
std::size_t translatedAhead(const termios& settings) {
    int queued = 0;
    if (!terminal.inTty || (settings.c_iflag & ICRNL) == 0 ||
        ioctl(terminal.ttyFd, FIONREAD, &queued) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(std::max(queued, 0));
}

// The bytes just read: those the terminal took in before raw mode get their Enter back.
void untranslate(char* bytes, std::size_t length) {
    const std::size_t cooked = std::min(length, terminal.cookedAhead);
    std::replace(bytes, bytes + cooked, '\n', '\r');
    terminal.cookedAhead -= cooked;
}

// ---- Descriptors

// Whether `a` and `b` are one terminal. The master sides of all pseudo-terminals share a
// device number: their numbers tell them apart.
bool sameTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (fstat(a, &first) != 0 || fstat(b, &second) != 0 || first.st_rdev != second.st_rdev) {
        return false;
    }
    unsigned firstNumber = 0;
    unsigned secondNumber = 0;
    const bool firstMaster = ioctl(a, TIOCGPTN, &firstNumber) == 0;
    const bool secondMaster = ioctl(b, TIOCGPTN, &secondNumber) == 0;
    return firstMaster == secondMaster && firstNumber == secondNumber;
}

// Whether writes to `fd` could wait: a pipe, a socket or a terminal.
bool mayBlock(int fd) {
    struct stat kind {};
    return fstat(fd, &kind) == 0 &&
           (S_ISFIFO(kind.st_mode) || S_ISSOCK(kind.st_mode) || S_ISCHR(kind.st_mode));
}

// Writes `bytes` only as far as the output takes them at once: a write that would wait
// is cut short at once. Async-signal-safe.
void writeWithoutWaiting(const char* bytes, std::size_t length) {
    if (terminal.outputMayBlock) {
        pollfd ready{terminal.outFd, POLLOUT, 0};
        if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
            return; // stalled: the terminal gets its settings back, if not its modes
        }
        signalsCutShortSoon();
    }
    // Cut short, or full: what was not taken would wait.
    [[maybe_unused]] const ssize_t n = write(terminal.outFd, bytes, length);
}

// Whether the terminal refused a read or write because another group has it.
bool refusedInTheBackground() {
    return terminal.ttyFd >= 0 && terminalOwner() == Owner::anotherGroup;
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
        terminal.inTty && terminal.outTty && sameTerminal(terminal.inFd, terminal.outFd);
    terminal.outputMayBlock = mayBlock(outputFd);
    terminal.ttyFd = terminal.inTty ? inputFd : terminal.outTty ? outputFd : -1;
    terminal.session = getsid(0);
    terminal.release = releaseBytes;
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
        terminal.taken = false; // another group has the terminal now, and its settings
        return claimed;
    }
    // The continue that ended a stop at the claim is this take's: no second one follows.
    signalsConsumeContinued();
    termios now{};
    if (tcgetattr(terminal.ttyFd, &now) != 0) {
        return errno == EIO ? afterRefusal() : TakeResult::failed;
    }
    // Unless they are still ours, these are the shell's settings now (it may have put its
    // own back while the game was stopped), and they are what the game hands back.
    if (!terminal.everTaken || !sameSettings(now, terminal.ours)) {
        terminal.saved = now;
    }
    terminal.ours = terminal.inTty ? rawFrom(terminal.saved) : quietFrom(terminal.saved);
    const std::size_t translated = translatedAhead(now);
    if (!setAttributes(terminal.ours)) {
        return errno == EIO ? afterRefusal() : TakeResult::failed;
    }
    terminal.cookedAhead = translated;
    terminal.taken = true;
    terminal.everTaken = true;
    return TakeResult::taken;
}

namespace {

// What a hand-back says: whether the settings came back, and of its write only what ends
// the program (the rest of a write that failed is no matter once the game lets go).
HandBackResult handBackAnswer(bool settingsBack, int settingsError, const WriteResult& written) {
    if (!settingsBack) {
        return {settingsError == EIO ? HandBack::hungUp : HandBack::settingsNotBack, settingsError};
    }
    switch (written.status) {
    case WriteStatus::interrupted:
        return {HandBack::interrupted, 0};
    case WriteStatus::hungUp:
        return {HandBack::hungUp, written.error};
    default:
        return {};
    }
}

} // namespace

HandBackResult terminalHandBack(std::string_view bytes, SlowTerminal slow) {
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
        return {HandBack::hungUp, EIO};
    }
    WriteResult written;
    if (terminal.outTty) {
        std::string out(bytes);
        out += terminal.release;
        if (slow == SlowTerminal::waitFor) {
            written = terminalWrite(out);
        }
        // A terminal that is gone needs no modes back; one that a signal cut short gets
        // what it takes at once of the rest.
        if (slow == SlowTerminal::dontWait || written.status == WriteStatus::interrupted) {
            writeWithoutWaiting(out.data() + written.written, out.size() - written.written);
        }
    }
    const bool back = putSettingsBack();
    return handBackAnswer(back, back ? 0 : errno, written);
}

// ---- Input and output

namespace {

enum class Step {
    wrote, // some bytes went out, or a signal came: on to the next step
    wait,  // the output is full, and its open file does not wait for room: wait for it
    stop,  // the write is over for good: the result says why
};

// One step of a write: the rest of `bytes`, as far as the output takes it.
Step writeStep(std::string_view bytes, WriteResult& result) {
    const ssize_t n =
        write(terminal.outFd, bytes.data() + result.written, bytes.size() - result.written);
    if (n > 0) {
        result.written += static_cast<std::size_t>(n);
        return Step::wrote;
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EINTR || error == EAGAIN) {
        return error == EINTR ? Step::wrote : Step::wait;
    }
    result.error = error;
    result.status = WriteStatus::failed;
    if (error == EIO && terminal.outTty) {
        result.status = refusedInTheBackground() ? WriteStatus::refused : WriteStatus::hungUp;
    }
    return Step::stop;
}

} // namespace

WriteResult terminalWrite(std::string_view bytes) {
    const SignalWindow window(WakeOn::exitSignals);
    WriteResult result;
    while (result.written < bytes.size()) {
        if (window.signalCame()) {
            result.status = WriteStatus::interrupted;
            return result;
        }
        const Step step = writeStep(bytes, result);
        if (step == Step::stop) {
            return result;
        }
        if (step == Step::wait && signalsWaitForOutput(terminal.outFd) == Woken::failed) {
            return {WriteStatus::failed, errno, result.written};
        }
    }
    if (signalsExitSignal() != 0) {
        result.status = WriteStatus::interrupted; // it came as the last bytes went out
    }
    return result;
}

ReadResult terminalRead(std::string& out, int timeoutMs, WakeOn wakeOn) {
    // From the wait to the end of the read: a stop and continue between them (SIGSTOP)
    // may leave the terminal in the shell's line mode, where the read would wait for a
    // whole line. The continue cuts it short.
    const SignalWindow window(wakeOn);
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
        untranslate(buffer, static_cast<std::size_t>(n));
        out.append(buffer, static_cast<std::size_t>(n));
        return {ReadStatus::done, 0};
    }
    const int error = n < 0 ? errno : 0;
    if (error == EINTR || error == EAGAIN) {
        return {ReadStatus::nothing, 0};
    }
    if (terminal.inTty && (n == 0 || error == EIO)) {
        // A terminal in raw mode ends only by hanging up; in the background, where nothing
        // stops the game, it refuses the read.
        return refusedInTheBackground() ? ReadResult{ReadStatus::refused, EIO}
                                        : ReadResult{ReadStatus::hungUp, EIO};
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
