// The text console: the game's one screen and keyboard. The screen operations act on
// the screen model and reach the terminal whenever the game waits for a key.
#pragma once

#include "frame/key_decoder.h"
#include "frame/screen_model.h"

#include <optional>
#include <string>
#include <string_view>

struct ConsoleOptions {
    int inputFd = 0;
    int outputFd = 1;
};

// Takes over the terminal (or the plain streams) and resets the screen model. May be
// called again, as tests do, to start afresh on other descriptors.
void consoleStart(const ConsoleOptions& options = {});

// Puts pending screen changes on the terminal now.
void consoleFlush();

// Flushes, hands the terminal back and ends the program with `status`.
[[noreturn]] void consoleExit(int status);

// Where a caller stands, for the fatal error's note.
struct SourcePlace {
    const char* file;
    int line;
};

// Stops the program with "Illegal function call": a caller passed an argument out of range.
[[noreturn]] void illegalFunctionCall(SourcePlace where);

void clearScreen();
void locate(std::optional<int> row, std::optional<int> column = std::nullopt,
            std::optional<bool> cursorVisible = std::nullopt, const char* file = __builtin_FILE(),
            int line = __builtin_LINE());
void setColour(int foreground, std::optional<int> background = std::nullopt,
               const char* file = __builtin_FILE(), int line = __builtin_LINE());
void printText(std::string_view text);
void printLine(std::string_view text);
void printUsing(std::string_view format, double value, Ending ending);
int cursorColumn();

// The next waiting key, or the empty text at once when none is waiting: it never sleeps.
std::string pollKey();

// Calls pollKey until it returns a key, and returns that key. Between calls it puts
// pending output on the screen and sleeps in the kernel until a key, a signal the console
// acts on, or the time to settle an unfinished key sequence.
std::string waitKey();

// The screen as the game has drawn it, for tests.
const ScreenModel& consoleScreen();
