#include "frame/text_console.h"

#include "frame/renderer.h"
#include "frame/terminal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// How long one pollKey may sleep when no key is waiting: short enough that the
// callers' loops feel instant, long enough that waiting costs next to nothing. The
// benchmark builds a variant that never sleeps, to compare against.
#ifdef QUORBALINTH_BUSY_POLL
constexpr int idleSleepMs = 0;
#else
constexpr int idleSleepMs = 10;
#endif

struct Console {
    ScreenModel screen;
    TerminalView view;
    KeyDecoder decoder;
    std::string rawInput; // undecoded bytes from an input that is not a terminal
    std::size_t rawNext = 0;
    Millis (*clock)() = nullptr;
    int statusAtEnd = 0; // what the end of the input exits with
};

Console console;

Millis systemClock() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void endOfInput() {
    consoleExit(console.statusAtEnd);
}

// Forget what the terminal shows: the next flush draws it all again.
void takeTerminalSize() {
    int rows = screenRows;
    int columns = screenColumns;
    terminalSize(rows, columns);
    invalidateView(console.view, rows, columns);
    console.screen.dirty = true;
}

// Takes the terminal, at start and on every continue; a repaint follows.
void takeTerminal() {
    if (!terminalTake()) {
        const int error = errno;
        terminalHandBack({});
        std::fprintf(stderr, "quorbalinth: cannot take the terminal: %s\n", std::strerror(error));
        std::exit(1);
    }
    if (terminalOutputIsTty()) {
        terminalWrite(renderSetup());
        takeTerminalSize();
    }
}

// Hands the terminal back, on every way out and before a stop.
void handBack() {
    consoleFlush();
    const std::string bytes =
        terminalOutputIsTty() ? renderHandBack(console.view, console.screen) : std::string();
    // A terminal that has hung up (EIO) has no settings left to mend.
    if (!terminalHandBack(bytes) && errno != EIO) {
        std::fprintf(stderr, "quorbalinth: cannot restore the terminal's settings: %s\n",
                     std::strerror(errno));
    }
}

void watchSignals() {
    if (const int signal = terminalPendingStop()) {
        handBack();
        terminalDieOf(signal);
    }
    if (terminalTakeSuspend()) {
        handBack();
        terminalSuspend();
        takeTerminal();
    }
    if (terminalTakeResize()) {
        takeTerminalSize();
    }
}

bool validRow(int row) {
    return row >= 1 && row <= screenRows;
}
bool validColumn(int column) {
    return column >= 1 && column <= screenColumns;
}

std::string pollRawKey() {
    consoleFlush();
    if (console.rawNext == console.rawInput.size()) {
        console.rawInput.clear();
        console.rawNext = 0;
        if (terminalRead(console.rawInput, idleSleepMs) == ReadResult::ended) {
            endOfInput();
        }
        if (console.rawInput.empty()) {
            return {};
        }
    }
    return std::string(1, console.rawInput[console.rawNext++]);
}

std::string pollDecodedKey() {
    DecodedKey next = decoderNext(console.decoder, console.clock());
    if (next.status == KeyStatus::key) {
        return next.key;
    }
    consoleFlush();
    const int timeout = next.status == KeyStatus::pending
                            ? static_cast<int>(std::min<Millis>(next.askAgainIn, idleSleepMs))
                            : idleSleepMs;
    std::string bytes;
    if (terminalRead(bytes, timeout) == ReadResult::ended) {
        endOfInput();
    }
    const Millis now = console.clock();
    if (!bytes.empty()) {
        decoderFeed(console.decoder, bytes, now);
    }
    next = decoderNext(console.decoder, now);
    return next.status == KeyStatus::key ? next.key : std::string();
}

} // namespace

void consoleStart(const ConsoleOptions& options) {
    console = Console{};
    console.clock = options.clock ? options.clock : systemClock;
    if (!terminalStart(options.inputFd, options.outputFd, renderRelease())) {
        std::fprintf(stderr, "quorbalinth: cannot handle signals: %s\n", std::strerror(errno));
        std::exit(1);
    }
    console.screen.keepStream = !terminalOutputIsTty();
    console.screen.cursorVisible = false;
    takeTerminal();
}

void consoleFlush() {
    ScreenModel& screen = console.screen;
    bool written = true;
    if (screen.keepStream) {
        if (!screen.stream.empty()) {
            written = terminalWrite(screen.stream);
            screen.stream.clear();
        }
    } else if (screen.dirty) {
        written = terminalWrite(renderFrame(console.view, screen));
    }
    screen.dirty = false;
    screen.bells = 0;
    if (!written) {
        endOfInput(); // nobody is left to see the game
    }
}

void consoleExit(int status) {
    handBack();
    std::exit(status);
}

void illegalFunctionCall(SourcePlace where) {
    ScreenModel& screen = console.screen;
    if (screen.cursorColumn != 1) {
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
    return terminalInputIsTty() ? pollDecodedKey() : pollRawKey();
}

std::string waitKey() {
    std::string key;
    while (key.empty()) {
        key = pollKey();
    }
    return key;
}

const ScreenModel& consoleScreen() {
    return console.screen;
}
