// The built game in a pseudo-terminal, its output fed to an emulator: start it, type
// keys, wait for what the screen shows, and compare screens with fixtures.
#pragma once

#include "support/pty_runner.h"
#include "support/vterm_screen.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

struct GameSession {
    // Starts the game and waits until its first screen (the title) has appeared, so
    // that keys typed from then on reach it in raw mode. The emulator reads `encoding` and
    // erases as `erase` says.
    explicit GameSession(const RunOptions& options, Encoding encoding = Encoding::utf8,
                         Erase erase = Erase::inCurrentColour);
    ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Types `keys` as a terminal sends them (or writes them to the game's input pipe,
    // with pipedInput) and waits until some row of the screen contains `shows`, then
    // until the game has been quiet for a moment.
    bool press(std::string_view keys, std::string_view shows);
    // Waits until some row contains `text`; false if it never does within `limitMs`.
    bool waitForText(std::string_view text, int limitMs = 10000);
    // Takes in what the game writes until it has been quiet for `quietMs`.
    void settle(int quietMs = 150);
    bool screenShows(std::string_view text) const;
    ScreenShot screen() const { return emulator.screen(); }

    // Waits for the game to end on its own, takes in its last output and the
    // terminal's settings, then reaps it; returns the wait status.
    int waitForEnd(int limitMs = 10000);

    PtyProcess process;
    Emulator emulator;
    std::string output; // every byte the game has written so far
    bool running = true;
    termios atEnd{}; // the terminal's settings once the game has ended
};

// The fixture `name`.txt from tests/screens/fixtures, parsed. With the environment
// variable QUORBALINTH_WRITE_FIXTURES set, matchesFixture writes the actual screen there
// instead of comparing, below the fixture's note lines (to be read over by hand before
// it is committed).
ScreenShot loadFixture(std::string_view name);
::testing::AssertionResult matchesFixture(std::string_view name, const ScreenShot& actual);

std::string readFixtureText(std::string_view name);
void writeFixtureText(std::string_view name, std::string_view text);
bool writingFixtures();

// The byte where cell `column` (from 1) starts in a row of UTF-8 text.
std::size_t cellStart(const std::string& row, int column);

// The screen `fixture` once M at the command prompt has opened the guess field (the M
// stays echoed there) and `digits` have been typed into it, both in the fields' colour 13.
// The cells written over are blanks, one byte each.
ScreenShot guessOpened(std::string_view fixture, std::string_view digits);
