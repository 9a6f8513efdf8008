/*
 * Drives one run of the game and checks its screens against text fixtures. What waitForText,
 * settle and waitForEnd read goes both to the emulator, whose rows the text checks search, and to
 * `output`, which keeps the raw bytes. waitForEnd comes last in a session: it reaps the game and
 * clears `running`, which leaves the destructor only the terminal to close.
 */
#include "support/game_session.h"

#include "support/game_literals.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

using Clock = std::chrono::steady_clock;

bool pastDeadline(Clock::time_point start, int limitMs) {
    return Clock::now() - start > std::chrono::milliseconds(limitMs);
}

std::string fixturePath(std::string_view name) {
    return std::string(TEST_SOURCE_DIR) + "/screens/fixtures/" + std::string(name) + ".txt";
}

// True once the game has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the game still runs, leaving si_pid at 0, so the
    // pid comparison tells the cases apart. WNOWAIT keeps the status for waitForExit to collect.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The lines of a fixture above its first screen row: a note on what it shows.
std::string leadingNotes(std::string_view fixture) {
    std::size_t end = 0;
    // `end` is at the start of a line on each pass: for "note\n|ab" it goes from 0 to 5, finds the
    // bar and returns "note\n".
    while (end < fixture.size() && fixture[end] != '|') {
        const std::size_t next = fixture.find('\n', end);
        if (next == std::string_view::npos) {
            return std::string(fixture);
        }
        end = next + 1;
    }
    return std::string(fixture.substr(0, end));
}

} // namespace

GameSession::GameSession(const RunOptions& options, Encoding encoding, Erase erase)
    : process(startInPty(options)), emulator(options.rows, options.columns, encoding, erase) {
    waitForText(titlePrompt);
    settle();
}

GameSession::~GameSession() {
    // After waitForEnd the pid is reaped and may belong to another process, so it must not be
    // signalled.
    if (running) {
        kill(process.pid, SIGKILL);
        waitForExit(process, 1000);
    }
    closeTerminal(process);
}

bool GameSession::press(std::string_view keys, std::string_view shows) {
    sendKeys(process, keys);
    const bool shown = waitForText(shows);
    settle();
    return shown;
}

bool GameSession::waitForText(std::string_view text, int limitMs) {
    const auto start = Clock::now();
    // The screen is searched before any reading, so text already there succeeds at once.
    while (!screenShows(text)) {
        if (pastDeadline(start, limitMs)) {
            return false;
        }
        std::string chunk;
        // The 200 ms cap brings control back to the search and the deadline even when the game
        // never stops writing.
        const bool open = readQuiet(process, chunk, 20, 200);
        emulator.feed(chunk);
        output += chunk;
        if (!open) {
            return screenShows(text);
        }
    }
    return true;
}

void GameSession::settle(int quietMs) {
    std::string chunk;
    readQuiet(process, chunk, quietMs);
    emulator.feed(chunk);
    output += chunk;
}

bool GameSession::screenShows(std::string_view text) const {
    for (const std::string& row : emulator.screen().text) {
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int GameSession::waitForEnd(int limitMs) {
    const auto start = Clock::now();
    std::string chunk;
    // Reading while waiting keeps the game from blocking on a full terminal.
    while (!hasEnded(process.pid) && !pastDeadline(start, limitMs)) {
        readQuiet(process, chunk, 10, 50);
    }
    // This must precede waitForExit, which throws away what it reads.
    readQuiet(process, chunk, 50, 1000); // what was left in the terminal
    emulator.feed(chunk);
    output += chunk;
    atEnd = currentTermios(process);
    running = false;
    // A game still running here gets one more second, then is killed, and the status shows
    // SIGKILL.
    return waitForExit(process, 1000);
}

std::string readFixtureText(std::string_view name) {
    std::ifstream file(fixturePath(name), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFixtureText(std::string_view name, std::string_view text) {
    std::ofstream file(fixturePath(name), std::ios::binary);
    file << text;
}

bool writingFixtures() {
    return std::getenv("QUORBALINTH_WRITE_FIXTURES") != nullptr;
}

ScreenShot loadFixture(std::string_view name) {
    return loadScreen(fixturePath(name));
}

::testing::AssertionResult matchesFixture(std::string_view name, const ScreenShot& actual) {
    // Read before writing, since opening the file for output empties it and the notes would be
    // lost.
    const std::string text = readFixtureText(name);
    if (writingFixtures()) {
        writeFixtureText(name, leadingNotes(text) + formatScreen(actual));
        return ::testing::AssertionSuccess();
    }
    if (text.empty()) {
        return ::testing::AssertionFailure() << "no fixture " << fixturePath(name);
    }
    return sameScreen(parseScreen(text), actual) << "\n(fixture " << name << ")";
}

std::size_t cellStart(const std::string& row, int column) {
    std::size_t at = 0;
    for (int cell = 1; cell < column; ++cell) {
        // Steps over UTF-8 continuation bytes (10xxxxxx): in "aéb", column 3 starts at byte 3.
        do {
            ++at;
        } while (at < row.size() && (static_cast<unsigned char>(row[at]) & 0xC0) == 0x80);
    }
    return at;
}

ScreenShot guessOpened(std::string_view fixture, std::string_view digits) {
    ScreenShot screen = loadFixture(fixture);
    auto put = [&screen](int row, int column, std::string_view text) {
        std::string& cells = screen.text[static_cast<std::size_t>(row - 1)];
        cells.replace(cellStart(cells, column), text.size(), text);
        std::string& colours = screen.colours[static_cast<std::size_t>(row - 1)];
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Colours hold one character per cell, so the column indexes them directly, unlike the
            // text's bytes.
            colours[static_cast<std::size_t>(column - 1) + i] = text[i] == ' ' ? ' ' : 'D';
        }
    };
    put(21, 12, "m");
    // Pads to four cells, "42" becoming "42" and two blanks; `digits` must not exceed four, or the
    // unsigned subtraction wraps.
    put(8, 17, std::string(digits) + std::string(4 - digits.size(), ' '));
    return screen;
}
