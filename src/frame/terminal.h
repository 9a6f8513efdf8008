// The terminal itself: raw mode and its restore, signals, the window size, and
// waiting on the input with poll(2). Knows nothing of what is drawn or typed.
#pragma once

#include <string>
#include <string_view>

// Takes over the given descriptors: raw mode when the input is a terminal, signal
// handlers installed. `emergencyBytes` is what a crash handler writes to the output
// (when it is a terminal) before it restores the terminal's settings.
void terminalStart(int inputFd, int outputFd, std::string_view emergencyBytes);

bool terminalInputIsTty();
bool terminalOutputIsTty();

// Writes all of `bytes`; false when the output is gone (hung up, pipe closed).
bool terminalWrite(std::string_view bytes);

enum class ReadResult { data, timeout, ended };

// Waits at most `timeoutMs` for input or a signal, then appends what can be read
// without blocking to `out`. `ended`: the input reached its end or hung up.
ReadResult terminalRead(std::string& out, int timeoutMs);

// True once after each change of the window size.
bool terminalTakeResize();

// An exit-type signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) that has arrived; 0 if none.
int terminalPendingStop();

// True once after each SIGTSTP: the caller hands the screen back, then calls
// terminalSuspend.
bool terminalTakeSuspend();

// Restores the terminal, stops the program, and takes the terminal again once continued.
void terminalSuspend();

// Rows and columns of the output terminal; false if it has no size.
bool terminalSize(int& rows, int& columns);

// Puts the input terminal back in the mode it had at start; safe to call twice.
void terminalRestore();

// Resets `signal` to its default action and raises it.
[[noreturn]] void terminalDieOf(int signal);
