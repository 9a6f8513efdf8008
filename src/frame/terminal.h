// The terminal itself: taking it and handing it back, signals, the window size, and
// reading and writing the descriptors. Knows nothing of what is drawn or typed.
#pragma once

#include <string>
#include <string_view>

// Starts on the given descriptors and installs the signal handlers. `releaseBytes` is
// what every hand-back ends with on an output terminal, a crash's included: it is kept
// here before any handler is installed, so that a crash handler can send it. False
// (with errno set) when a handler could not be installed.
bool terminalStart(int inputFd, int outputFd, std::string_view releaseBytes);

bool terminalInputIsTty();
bool terminalOutputIsTty();

// Takes the terminal: raw mode when the input is a terminal. False (with errno set)
// when its settings could not be changed.
bool terminalTake();

// Hands the terminal back: `bytes`, then the release bytes, to an output terminal, and
// the settings it had when it was taken. Safe to call when it is not taken. False (with
// errno set) when the settings could not be put back.
bool terminalHandBack(std::string_view bytes);

// Writes all of `bytes`; false when the output is gone (hung up, pipe closed).
bool terminalWrite(std::string_view bytes);

enum class ReadResult { data, timeout, ended };

// Waits at most `timeoutMs` for input or a signal, then appends what can be read
// without blocking to `out`. `ended`: the input reached its end or hung up.
ReadResult terminalRead(std::string& out, int timeoutMs);

// True once after each change of the window size, and after each continue.
bool terminalTakeResize();

// An exit-type signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) that has arrived; 0 if none.
int terminalPendingStop();

// True once after each SIGTSTP: the caller hands the terminal back, then calls
// terminalSuspend, then takes the terminal again.
bool terminalTakeSuspend();

// Stops the program until it is continued.
void terminalSuspend();

// Rows and columns of the output terminal; false if it has no size.
bool terminalSize(int& rows, int& columns);

// Resets `signal` to its default action and raises it.
[[noreturn]] void terminalDieOf(int signal);
