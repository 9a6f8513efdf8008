#include "frame/text_console.h"

#include "frame/charset.h"
#include "frame/renderer.h"
#include "frame/signals.h"
#include "frame/terminal.h"
#include "frame/terminfo.h"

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
    bool background = false;
    Millis settleAt = -1; // when the unfinished key sequence will be settled; -1: none
};

Console console;

Millis systemClock() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---- Taking the terminal and handing it back

// Hands the terminal back, on every way out and before a stop, and passes on
// terminalHandBack's answer.
IoResult handBack(SlowTerminal slow) {
    const bool drawn = console.drawing;
    console.drawing = false;
    const std::string bytes = drawn ? renderHandBack(console.view, console.screen) : std::string();
    const IoResult handed = terminalHandBack(bytes, slow);
    if (handed.status == IoStatus::failed) {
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
    if (!catchesSignal(signal)) {
        failWith(what, error);
    }
    handBack(SlowTerminal::dontWait);
    dieOf(signal);
}

// Ends the program when a read or a write of the terminal failed `what` it did: as the
// hang-up or the closed pipe would, or with status 1. Returns for every other result.
void endOnFailure(const IoResult& result, const char* what) {
    if (result.status == IoStatus::hungUp) {
        endAsSignal(SIGHUP, what, result.error);
    }
    if (result.status != IoStatus::failed) {
        return;
    }
    if (result.error == EPIPE) {
        endAsSignal(SIGPIPE, what, result.error);
    }
    failWith(what, result.error);
}

// In every state, an exit signal that has arrived ends the program.
void endOnExitSignal() {
    if (const int signal = exitSignal()) {
        handBack(SlowTerminal::dontWait);
        dieOf(signal);
    }
}

// Forget what the terminal shows: the next flush draws it all again, from the modes up.
void repaintAll() {
    int rows = screenRows;
    int columns = screenColumns;
    terminalSize(rows, columns);
    invalidateView(console.view, rows, columns);
    console.screen.dirty = true;
}

// Takes the terminal, at start and whenever the shell may have had it; a repaint follows.
// In the background the game is stopped until the shell continues it in the foreground;
// if nothing can stop it, it stays in the background, touching nothing, and looks again
// at the next signal.
void takeTerminal() {
    const TakeResult taken = terminalTake();
    console.background = taken != TakeResult::taken;
    console.drawing = !console.background && terminalOutputIsTty();
    switch (taken) {
    case TakeResult::taken:
        if (console.drawing) {
            repaintAll();
        }
        return;
    case TakeResult::background:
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
    const IoResult handed = handBack(SlowTerminal::waitFor);
    if (handed.status == IoStatus::hungUp) {
        endAsSignal(SIGHUP, "write the screen", handed.error);
    }
    endOnExitSignal();
    stopNow();
    endOnExitSignal();
}

// Acts on what the signal handlers recorded, as the table in signals.h has it.
void watchSignals() {
    endOnExitSignal();
    const bool stopped = stopAsked();
    if (stopped) {
        handBackAndStop();
    }
    // After a stop, or a continue (from a stop from outside), the shell may have had the
    // terminal; in the background, every signal is a reason to look again.
    const bool continued = wasContinued();
    if (stopped || continued || console.background) {
        takeTerminal();
    }
    if (wasResized() && console.drawing) {
        repaintAll();
    }
}

// ---- Keys

// Reads what input there is, waiting up to `timeoutMs` (-1: until something happens).
void readInput(std::string& into, int timeoutMs) {
    const IoResult result = terminalRead(into, timeoutMs);
    if (result.status == IoStatus::ended) {
        consoleExit(console.statusAtEnd);
    }
    endOnFailure(result, "read the keys"); // interrupted: the loop acts on the signal
}

bool keyWaiting() {
    return terminalInputIsTty() ? !console.decoder.keys.empty()
                                : console.rawNext < console.rawInput.size();
}

// The next byte of an input that is not a terminal: one byte, one key.
std::string pollRawKey() {
    consoleFlush(); // the plain stream keeps up with a script of any length
    if (!keyWaiting()) {
        console.rawInput.clear();
        console.rawNext = 0;
        readInput(console.rawInput, 0);
        if (console.rawInput.empty()) {
            return {};
        }
    }
    return std::string(1, console.rawInput[console.rawNext++]);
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

// The next key decoded from a terminal's bytes. Ctrl+L is the terminal's key for
// drawing the screen again, not the game's.
std::string pollDecodedKey() {
    for (;;) {
        DecodedKey next = decoderNext(console.decoder, systemClock());
        if (next.status != KeyStatus::key) {
            std::string bytes;
            readInput(bytes, 0);
            const Millis now = systemClock();
            decoderFeed(console.decoder, bytes, now);
            next = decoderNext(console.decoder, now);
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

// Sleeps until a byte arrives, a signal the console acts on, or the time to settle an
// unfinished key sequence. The benchmark builds a variant that never sleeps.
void sleepUntilSomethingHappens() {
    consoleFlush();
#ifndef QUORBALINTH_BUSY_POLL
    if (console.background) {
        waitForInput(-1, -1); // the terminal is the shell's: only a signal wakes the game
        return;
    }
    if (keyWaiting()) {
        return;
    }
    if (!terminalInputIsTty()) {
        console.rawInput.clear();
        console.rawNext = 0;
        readInput(console.rawInput, -1);
        return;
    }
    const int timeoutMs =
        console.settleAt < 0
            ? -1
            : static_cast<int>(std::max<Millis>(console.settleAt - systemClock(), 0));
    std::string bytes;
    readInput(bytes, timeoutMs);
    decoderFeed(console.decoder, bytes, systemClock());
#endif
}

// The stop descriptor is the one the game opens beyond those it is started with.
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
    // The answer comes back on the input: with only the output a terminal, nobody reads it.
    if (terminalInputIsTty() && terminalOutputIsTty()) {
        console.view.probe = WidthProbe::due;
    }
    takeTerminal();
}

void consoleFlush() {
    ScreenModel& screen = console.screen;
    IoResult written;
    if (screen.keepStream) {
        if (!screen.stream.empty()) {
            written = terminalWrite(screen.stream);
            screen.stream.clear();
        }
        screen.dirty = false;
    } else if (screen.dirty && console.drawing) {
        written = terminalWrite(renderFrame(console.view, screen));
        screen.dirty = false;
    }
    screen.bells = 0;
    if (written.status == IoStatus::interrupted) {
        endOnExitSignal();
    }
    endOnFailure(written, "write the screen");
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
        lineEnd(screen);
    }
    std::string_view file = where.file;
    if (const auto src = file.rfind("src/"); src != std::string_view::npos) {
        file.remove_prefix(src);
    }
    printLine(screen, "Illegal function call");
    printLine(screen, "in " + std::string(file) + " line " + std::to_string(where.line));
    printLine(screen, "Hit any key to return to system");
    console.statusAtEnd = 1;
    waitKey();
    consoleExit(1);
}

void clearScreen() {
    clearScreen(console.screen);
}

void locate(std::optional<int> row, std::optional<int> column, std::optional<bool> cursorVisible,
            const char* file, int line) {
    if ((row && !validRow(*row)) || (column && !validColumn(*column))) {
        illegalFunctionCall({file, line});
    }
    locate(console.screen, row, column, cursorVisible);
}

void setColour(int foreground, std::optional<int> background, const char* file, int line) {
    if (foreground < 0 || foreground > 31 ||
        (background && (*background < 0 || *background > 15))) {
        illegalFunctionCall({file, line});
    }
    setColour(console.screen, foreground, background);
}

void printText(std::string_view text) {
    printText(console.screen, text);
}
void printLine(std::string_view text) {
    printLine(console.screen, text);
}
void printUsing(std::string_view format, double value, bool endLine) {
    printUsing(console.screen, format, value, endLine);
}
int cursorColumn() {
    return cursorColumn(console.screen);
}

std::string pollKey() {
    watchSignals();
    if (console.background) {
        return {};
    }
    return terminalInputIsTty() ? pollDecodedKey() : pollRawKey();
}

std::string waitKey() {
    for (;;) {
        if (std::string key = pollKey(); !key.empty()) {
            return key;
        }
        sleepUntilSomethingHappens();
    }
}

const ScreenModel& consoleScreen() {
    return console.screen;
}
