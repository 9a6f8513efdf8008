// The text console: its state, the terminal's answers, taking the terminal and handing
// it back, the endings on failures and signals, the keys and the waits, and the eight
// operations with their checks.
#include "frame/text_console.h"

#include "frame/charset.h"
#include "frame/renderer.h"
#include "frame/signals.h"
#include "frame/terminal.h"
#include "frame/terminfo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// ---- State

struct Console {
    ScreenModel screen;
    TerminalView view;
    KeyDecoder decoder;
    std::string rawInput; // undecoded bytes from an input that is not a terminal
    std::size_t rawNext = 0;
    int statusAtEnd = 0; // what the end of the input exits with
    // The output terminal is the game's to draw on: taken, and in the foreground.
    bool drawing = false;
    // The last take did not take the terminal (the game is in the background, where
    // nothing could stop it): it is the shell's, and nothing is read or written there
    // until a take succeeds.
    bool looking = false;
    Millis settleAt = -1; // when the unfinished key sequence will be settled; -1: none
};

Console console;

// In the background where nothing can stop the game, how often it looks whether it has
// been brought to the foreground: a shell's fg sends no continue to a job it thinks
// running.
constexpr int lookAgainMs = 250;

// How long a hand-back waits for the answer to the width probe while one is due: a
// terminal answers at once, a slow link within tens of milliseconds. An answer that came
// after the hand-back would be typed into the shell.
constexpr int probeAnswerMs = 200;

Millis systemClock() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---- The terminal's answers

// Forget what the terminal shows: the next flush draws it all again, from the modes up.
void repaintAll() {
    // A terminal that has no size is taken to have the screen's.
    invalidateView(console.view, terminalSize().value_or(screenSize));
    console.screen.dirty = true;
}

// The terminal's cursor reports. The answer to the width probe that says a line character
// took two cells turns every glyph of ambiguous width to ASCII, and the screen is drawn
// again.
void actOnCursorReports() {
    while (const std::optional<CursorReport> report = decoderNextReport(console.decoder)) {
        if (probeShowsWide(console.view, report->row, report->column)) {
            console.view.glyphs = asciiForAmbiguous(console.view.glyphs);
            if (console.drawing) {
                repaintAll();
            }
        }
    }
}

// Reads the keyboard until the width probe's answer is in, or its time is up, so that it
// never reaches the shell; keys typed meanwhile are decoded and kept. No signal cuts the
// wait short (a waiting stop would wake it again and again): the time is short, and the
// signal is acted on once the terminal is handed back.
void awaitTheProbeAnswer() {
    const Millis until = systemClock() + probeAnswerMs;
    while (console.view.probe == WidthProbe::sent) {
        const Millis left = until - systemClock();
        if (left <= 0) {
            break; // time is up
        }
        std::string bytes;
        const ReadStatus read = terminalRead(bytes, static_cast<int>(left), WakeOn::nothing).status;
        if (read != ReadStatus::done && read != ReadStatus::nothing) {
            break; // the keyboard is gone, or failed
        }
        decoderFeed(console.decoder, bytes, systemClock());
        actOnCursorReports();
    }
    if (console.view.probe == WidthProbe::sent) {
        console.view.probe = WidthProbe::answered; // lost: a later report is not its answer
    }
}

// ---- Taking the terminal and handing it back

// Hands the terminal back, on every way out and before a stop, and passes on
// terminalHandBack's answer, having said when the settings could not be put back.
HandBackResult handBack(SlowTerminal slow) {
    const bool drawn = console.drawing;
    console.drawing = false;
    if (drawn) {
        actOnCursorReports(); // the answer may have come with the last read
        if (console.view.probe == WidthProbe::sent && terminalIsOurs()) {
            awaitTheProbeAnswer();
        }
    }
    const std::string bytes = drawn ? renderHandBack(console.view, console.screen) : std::string();
    const HandBackResult handed = terminalHandBack(bytes, slow);
    if (handed.status == HandBack::settingsNotBack) {
        std::fprintf(stderr, "quorbalinth: cannot restore the terminal's settings: %s\n",
                     std::strerror(handed.error));
    }
    return handed;
}

// Ends the program because `what` failed with `error`: status 1 and a line on standard
// error, once the terminal is handed back.
[[noreturn]] void failWith(const char* what, int error) {
    handBack(SlowTerminal::dontWait);
    std::fprintf(stderr, "quorbalinth: cannot %s: %s\n", what, std::strerror(error));
    std::exit(1);
}

// Ends the program as `signal` would, once the terminal is handed back; when the signal
// was ignored at start, as a failure of `what` instead.
[[noreturn]] void endAsSignal(int signal, const char* what, int error) {
    if (!signalsCatches(signal)) {
        failWith(what, error);
    }
    handBack(SlowTerminal::dontWait);
    signalsDieOf(signal);
}

// Ends the program after `what` failed with `error` on the terminal: as the hang-up
// would when it is gone (`hungUp`), as the closed pipe would, or with status 1.
[[noreturn]] void endAfterFailure(bool hungUp, const char* what, int error) {
    if (hungUp) {
        endAsSignal(SIGHUP, what, error);
    }
    if (error == EPIPE) {
        endAsSignal(SIGPIPE, what, error);
    }
    failWith(what, error);
}

// In every state, an exit signal that has arrived ends the program.
void endOnExitSignal() {
    if (const int signal = signalsExitSignal()) {
        handBack(SlowTerminal::dontWait);
        signalsDieOf(signal);
    }
}

// The terminal refused the game: another group has it, and nothing stops the game in
// the background. It is left to that group until the game looks again and finds it
// brought back.
void leaveToTheOtherGroup() {
    console.looking = true;
    console.drawing = false;
}

// Ends the program when a write did not go through: an exit signal cut it short, or the
// terminal failed. Returns when it went through, or was refused in the background.
void endUnlessWritten(const WriteResult& written, const char* what) {
    switch (written.status) {
    case WriteStatus::done:
        return;
    case WriteStatus::refused:
        leaveToTheOtherGroup();
        return;
    case WriteStatus::interrupted:
        endOnExitSignal();
        return;
    case WriteStatus::hungUp:
    case WriteStatus::failed:
        endAfterFailure(written.status == WriteStatus::hungUp, what, written.error);
    }
}

// Takes the terminal, at start and whenever the shell may have had it; a repaint follows.
// In the background the game is stopped until the shell continues it in the foreground;
// if nothing can stop it, it stays in the background, touching nothing, and looks again
// a little later.
void takeTerminal() {
    const TakeResult taken = terminalTake();
    console.looking = taken != TakeResult::taken;
    console.drawing = !console.looking && terminalOutputIsTty();
    switch (taken) {
    case TakeResult::taken:
        if (console.drawing) {
            repaintAll();
        }
        return;
    case TakeResult::leftToTheShell:
        return;
    case TakeResult::interrupted:
        endOnExitSignal();
        return;
    case TakeResult::hungUp:
        endAsSignal(SIGHUP, "take the terminal", EIO);
    case TakeResult::failed:
        failWith("take the terminal", errno);
    }
}

// The SIGTSTP that waits: the terminal handed back, then the stop. An exit signal that
// comes during the hand-back, or while stopped, ends the program instead.
void handBackAndStop() {
    consoleFlush();
    const HandBackResult handed = handBack(SlowTerminal::waitFor);
    if (handed.status == HandBack::hungUp) {
        endAsSignal(SIGHUP, "write the screen", handed.error);
    }
    endOnExitSignal();
    signalsStopNow();
    endOnExitSignal();
}

// ---- The job-control states
//
// The console's states, where the code has each, and what each signal, the terminal's
// refusal (EIO from a read, a write or the look at the foreground) and the look-again
// timer do in each. watchSignals acts on them in this order: an exit signal first, then
// a stop, then a continue, then a resize.
//
// clang-format off
// | state    | in the code     | exit signal | SIGTSTP     | SIGCONT      | SIGWINCH    | EIO         | timer  |
// |----------|-----------------|-------------|-------------|--------------|-------------|-------------|--------|
// | running  | console.drawing | ending      | handing     | taking       | repaint     | hung up:    | unset  |
// |          | (or no terminal |             | back        |              |             | ending;     |        |
// |          | to draw on)     |             |             |              |             | else looking|        |
// | handing  | handBackAndStop | ending: the | on its way  | the kernel   | kept for    | hung up:    | unset  |
// |   back   |                 | rest at once| already     | drops the    | the next    | ending;     |        |
// |          |                 |             |             | stop: taking | take        | else stopped|        |
// | stopped  | signalsStopNow, | held by the | held by the | an exit      | held by the | not seen    | unset  |
// |          | or the kernel at| kernel;     | kernel: one | signal first,| kernel; then| (nothing    |        |
// |          | the claim       | acted on at | stop at most| if one came; | as taking   | reads)      |        |
// |          |                 | the continue|             | else taking  |             |             |        |
// | taking   | takeTerminal    | ending: the | held till   | the kernel   | kept for the| hung up:    | unset  |
// |          |                 | claim is cut| taken; then | tries the    | repaint that| ending;     |        |
// |          |                 | short       | handing back| claim again  | follows     | else looking|        |
// | looking  | console.looking | ending, with| stopped,    | taking       | ignored:    | ending (the | taking |
// |          |                 | nothing     | with nothing|              | nothing is  | look answers|        |
// |          |                 | written     | to hand back|              | drawn       | EIO)        |        |
// | ending   | endOnExitSignal,| ignored: the first exit signal, or the exit, ends the program | ignored  | unset  |
// |          | endAsSignal,    |             |             |              |             |             |        |
// |          | failWith        |             |             |              |             |             |        |
// clang-format on
//
// - running: the terminal taken (raw mode, drawn on), in its foreground. A continue there
//   follows a SIGSTOP from outside: the shell may have put its own settings back.
// - handing back: a SIGTSTP waits (blocked) while the screen and settings are handed
//   back, which a stalled terminal can make slow. A continue meanwhile makes the kernel
//   drop the stop, so none is lost and none is made afresh.
// - stopped: by SIGTSTP, SIGSTOP, or the kernel at a claim in the background. The kernel
//   holds every signal; on the continue an exit signal is acted on before anything else,
//   so `kill %1` (SIGTERM, then SIGCONT) ends the game there.
// - taking: the game claims the terminal, then sets raw mode and repaints. In the
//   background the kernel stops it at the claim (SIGTTOU, or SIGTTIN where that is
//   ignored or blocked), as it stops any program there that reaches for its terminal, and
//   a continue that leaves it in the background (bg) stops it again at once, in the
//   kernel: the claim is never decided early, so a stop due in the background is void
//   once the game is in the foreground. The continue that ends the stop at the claim is
//   the take's own: one repaint follows, not two.
// - looking: the claim found the game in the background and nothing can stop it there
//   (SIGTTOU and SIGTTIN both ignored, or an orphaned process group), or the terminal
//   refused a read or a write because another group has taken it. A shell sends no
//   SIGCONT to a job it thinks running, so this state alone looks at the foreground again
//   on a timer, a few times a second; it reads and writes nothing meanwhile.
// - ending: the terminal handed back without waiting for a stalled one (what it does not
//   take at once is dropped; its settings always come back), then death by the same
//   signal. A hang-up ends as SIGHUP, silently.
//
// Which answers of the kernel mean what. A hang-up: SIGHUP; EIO from the look at the
// foreground (a hung-up terminal answers EIO to tcgetsid and tcgetpgrp, as to all else);
// a read of no bytes from a raw terminal. In the background where nothing stops the
// game: EIO from a read (SIGTTIN ignored, or an orphaned group), from a write or from a
// change of settings (an orphaned group), and ENOTTY from a change of the foreground
// group (an orphaned group), each while the look finds the terminal there and another
// group's. A terminal that is not the game's controlling one (the master side of a pty,
// another session's) has no foreground for the game to wait for: it is the game's.
//
// Nothing is read from or written to the terminal unless it is taken. A signal ignored at
// start stays ignored: an ignored exit signal never comes, an ignored SIGTSTP never stops
// the game, and a hang-up with SIGHUP ignored ends with a message and status 1.

// Acts on what the signal handlers recorded, as the table above has it. Reads memory
// only: the handlers have written it.
void watchSignals() {
    endOnExitSignal();
    const bool stopped = signalsStopAsked();
    if (stopped) {
        handBackAndStop();
    }
    // After a stop, or a continue (from a stop from outside), the shell may have had the
    // terminal; in the background, every wake-up is a reason to look again.
    const bool continued = signalsConsumeContinued();
    if (stopped || continued || console.looking) {
        takeTerminal();
    }
    if (signalsConsumeResized() && console.drawing) {
        repaintAll();
    }
}

// ---- Keys

// Reads what input there is, waiting up to `timeoutMs` (-1: until something happens).
void readInput(std::string& into, int timeoutMs) {
    const ReadResult result = terminalRead(into, timeoutMs);
    switch (result.status) {
    case ReadStatus::done:
    case ReadStatus::nothing: // the time-out, or a signal that the loop acts on
        return;
    case ReadStatus::refused:
        leaveToTheOtherGroup();
        return;
    case ReadStatus::ended:
        consoleExit(console.statusAtEnd);
    case ReadStatus::hungUp:
    case ReadStatus::failed:
        endAfterFailure(result.status == ReadStatus::hungUp, "read the keys", result.error);
    }
}

// Reads what the terminal has sent, waiting up to `timeoutMs`, into the decoder; the time
// it was fed at.
Millis readAndDecode(int timeoutMs) {
    std::string bytes;
    readInput(bytes, timeoutMs);
    const Millis now = systemClock();
    decoderFeed(console.decoder, bytes, now);
    return now;
}

// Reads the bytes of an input that is not a terminal afresh, waiting up to `timeoutMs`.
void refillRawInput(int timeoutMs) {
    console.rawInput.clear();
    console.rawNext = 0;
    readInput(console.rawInput, timeoutMs);
}

bool keyWaiting() {
    return terminalInputIsTty() ? !console.decoder.keys.empty()
                                : console.rawNext < console.rawInput.size();
}

// The next byte of an input that is not a terminal, one byte one key; the input is read
// again when `fresh` and no byte is left.
std::string nextRawKey(bool fresh) {
    consoleFlush(); // the plain stream keeps up with a script of any length
    if (!keyWaiting()) {
        if (!fresh) {
            return {};
        }
        refillRawInput(0);
        if (console.rawInput.empty()) {
            return {};
        }
    }
    return std::string(1, console.rawInput[console.rawNext++]);
}

// The next key decoded from a terminal's bytes; what has arrived is read first when
// `fresh`. Ctrl+L is the terminal's key for drawing the screen again, not the game's.
std::string nextDecodedKey(bool fresh) {
    for (;;) {
        DecodedKey next = decoderNext(console.decoder, systemClock());
        if (next.status != KeyStatus::key && fresh) {
            next = decoderNext(console.decoder, readAndDecode(0));
        }
        actOnCursorReports();
        console.settleAt = next.status == KeyStatus::pending ? systemClock() + next.askAgainIn : -1;
        if (next.status != KeyStatus::key) {
            return {};
        }
        if (next.key != "\x0c" || !terminalOutputIsTty()) {
            return next.key;
        }
        if (console.drawing) {
            repaintAll();
        }
    }
}

// The terminal shows the notice of a window too small for the board. Keys typed there
// meanwhile were typed blind, and play nothing; keys from elsewhere (a pipe) wait, unread,
// until the game can be seen.
bool noticeShows() {
    return console.drawing && viewShowsNotice(console.view);
}

// `key`, decoded from the terminal, unless the notice shows: then it is dropped, with
// every key decoded after it.
std::string unlessTypedBlind(std::string key) {
    while (!key.empty() && noticeShows()) {
        key = nextDecodedKey(/*fresh=*/false);
    }
    return key;
}

// The next byte of an input that is not a terminal, once the game can be seen.
std::string nextRawKeyOnceSeen(bool fresh) {
    return noticeShows() ? std::string() : nextRawKey(fresh);
}

// The next waiting key after acting on the signals: what pollKey returns. A caller that
// has just read the input (the wait) need not read it again (`fresh` false).
std::string nextKey(bool fresh) {
    watchSignals();
    if (console.looking) {
        return {};
    }
    return terminalInputIsTty() ? unlessTypedBlind(nextDecodedKey(fresh))
                                : nextRawKeyOnceSeen(fresh);
}

// The benchmark builds a variant that never sleeps: its waits read the input each time
// round instead.
#ifdef QUORBALINTH_BUSY_POLL
constexpr bool sleepsToWait = false;
#else
constexpr bool sleepsToWait = true;
#endif

// In the background where nothing can stop the game: sleeps until it is time to look at
// the foreground again, or a signal comes. The terminal is the other group's: its input
// is not watched.
void sleepTillTheNextLook() {
    signalsWaitForInput(-1, lookAgainMs);
}

// Sleeps until a byte arrives, a signal the console acts on, or the time to settle an
// unfinished key sequence; in the background where nothing can stop the game, until it
// is time to look at the foreground again; behind the notice of a window too small, keys
// from a pipe are left in it, until a signal (a resize) comes.
void sleepUntilSomethingHappens() {
    consoleFlush();
    if (!sleepsToWait) {
        return;
    }
    if (console.looking) {
        sleepTillTheNextLook();
        return;
    }
    if (!terminalInputIsTty()) {
        if (noticeShows()) {
            signalsWaitForInput(-1, -1); // keys from a pipe stay in it: a resize may come
        } else {
            refillRawInput(-1);
        }
        return;
    }
    const int timeoutMs =
        console.settleAt < 0
            ? -1
            : static_cast<int>(std::max<Millis>(console.settleAt - systemClock(), 0));
    readAndDecode(timeoutMs);
}

// The pending descriptor is the one the game keeps beyond those it is started with.
void reportSignalsFailure(int error) {
    rlimit files{};
    if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &files) == 0) {
        std::fprintf(stderr,
                     "quorbalinth: cannot start: the limit of %llu open files leaves no room "
                     "for the one it needs beyond those it was given (ulimit -n)\n",
                     static_cast<unsigned long long>(files.rlim_cur));
        return;
    }
    std::fprintf(stderr, "quorbalinth: cannot handle signals: %s\n", std::strerror(error));
}

bool validRow(int row) {
    return row >= 1 && row <= screenRows;
}
bool validColumn(int column) {
    return column >= 1 && column <= screenColumns;
}

} // namespace

// ---- Start, flush and end

void consoleStart(const ConsoleOptions& options) {
    if (isatty(options.outputFd) == 1) {
        const char* term = std::getenv("TERM");
        if (term != nullptr && std::string_view(term) == "dumb") {
            std::fprintf(stderr, "quorbalinth: this terminal cannot show the game (TERM=dumb)\n");
            std::exit(1);
        }
    }
    console = Console{};
    const TerminalCharset charset = localeCharset();
    console.view.glyphs = charset.glyphs;
    if (isatty(options.outputFd) == 1) {
        console.view.erasesInColour = terminfoErasesInColour(terminfoPlacesFromEnvironment());
    }
    console.decoder.charset = charset.keys;
    terminalStart(options.inputFd, options.outputFd, renderRelease(charset.glyphs));
    if (!signalsStart(terminalRestoreAfterCrash)) {
        reportSignalsFailure(errno);
        std::exit(1);
    }
    console.screen.keepStream = !terminalOutputIsTty();
    console.screen.cursorVisible = false;
    // The answer comes back on the terminal's input: only where the game reads it.
    if (terminalInputIsOutput()) {
        console.view.probe = WidthProbe::due;
    }
    takeTerminal();
}

void consoleFlush() {
    ScreenModel& screen = console.screen;
    WriteResult written;
    if (screen.keepStream) {
        if (!screen.stream.empty()) {
            written = terminalWrite(screen.stream);
            screen.stream.clear();
        }
        screen.dirty = false;
    } else if (screen.dirty && console.drawing) {
        written = terminalWrite(renderFrame(console.view, screen));
        screen.markDrawn(); // the terminal shows it now, or will be repainted whole
    }
    screen.bells = 0;
    endUnlessWritten(written, "write the screen");
}

void consoleExit(int status) {
    consoleFlush();
    handBack(SlowTerminal::waitFor);
    endOnExitSignal(); // one that came while the last bytes went out wins
    std::exit(status);
}

void illegalFunctionCall(SourcePlace where) {
    ScreenModel& screen = console.screen;
    if (screen.nextColumn != 1) {
        screen.lineEnd();
    }
    std::string_view file = where.file;
    if (const auto src = file.rfind("src/"); src != std::string_view::npos) {
        file.remove_prefix(src);
    }
    screen.printLine("Illegal function call");
    screen.printLine("in " + std::string(file) + " line " + std::to_string(where.line));
    screen.printLine("Hit any key to return to system");
    console.statusAtEnd = 1;
    waitKey();
    consoleExit(1);
}

void clearScreen() {
    console.screen.clearScreen();
}

void locate(std::optional<int> row, std::optional<int> column, std::optional<bool> cursorVisible,
            const char* file, int line) {
    if ((row && !validRow(*row)) || (column && !validColumn(*column))) {
        illegalFunctionCall({file, line});
    }
    console.screen.locate(row, column, cursorVisible);
}

void setColour(int foreground, std::optional<int> background, const char* file, int line) {
    if (foreground < 0 || foreground > 31 ||
        (background && (*background < 0 || *background > 15))) {
        illegalFunctionCall({file, line});
    }
    console.screen.setColour(foreground, background);
}

void printText(std::string_view text) {
    console.screen.printText(text);
}
void printLine(std::string_view text) {
    console.screen.printLine(text);
}
void printUsing(std::string_view format, double value, Ending ending) {
    console.screen.printUsing(format, value, ending);
}
int cursorColumn() {
    return console.screen.cursorColumn();
}

std::string pollKey() {
    return nextKey(/*fresh=*/true);
}

// Each sleep reads what has arrived, so a key needs no read of its own besides: a wait,
// a read and a write a key. Keys typed ahead wake the sleep at once.
std::string waitKey() {
    std::string key = nextKey(/*fresh=*/!sleepsToWait);
    while (key.empty()) {
        sleepUntilSomethingHappens();
        key = nextKey(/*fresh=*/!sleepsToWait);
    }
    return key;
}

const ScreenModel& consoleScreen() {
    return console.screen;
}
