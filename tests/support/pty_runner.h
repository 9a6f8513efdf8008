// Runs the built game in a pseudo-terminal or with pipes, the way a player or a script would.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct RunOptions {
    std::vector<std::string> arguments; // after the program name
    int rows = 25;
    int columns = 80;
    // Local wall-clock time, frozen, as "YYYY-MM-DD hh:mm:ss" (libfaketime preloaded,
    // TZ=UTC); empty: the real clock.
    std::string fakeTime;
    std::string binary = QUORBALINTH_BINARY;
};

struct PtyProcess {
    pid_t pid = -1;
    int master = -1;
    termios before{}; // the terminal's settings before the game started
};

PtyProcess startInPty(const RunOptions& options);
void sendBytes(const PtyProcess& process, std::string_view bytes);
// Appends to `sink` what the game writes until it has been quiet for `quietMs`
// (or `limitMs` has passed); returns false when the game closed the terminal.
bool readQuiet(const PtyProcess& process, std::string& sink, int quietMs = 100,
               int limitMs = 10000);
// Appends to `sink` until it contains `text` or `limitMs` passes; true if it does.
bool readUntil(const PtyProcess& process, std::string& sink, std::string_view text,
               int limitMs = 10000);
// The wait status once the game has ended (killed after `limitMs`), then closes the terminal.
int waitForExit(PtyProcess& process, int limitMs = 10000);
void resizePty(const PtyProcess& process, int rows, int columns);
termios currentTermios(const PtyProcess& process);
bool sameTermios(const termios& a, const termios& b);

struct PipeResult {
    std::string output;
    int status = -1;        // wait status
    long maxResidentKb = 0; // the game's peak resident memory
};

// Runs the game with standard input and output redirected to pipes; `input` is all
// it will read.
PipeResult runWithPipes(const RunOptions& options, std::string_view input, int limitMs = 60000);
