// The terminal itself: taking it and handing it back, signals, the window size, and
// reading and writing the descriptors. Knows nothing of what is drawn or typed.
#pragma once

#include <string>
#include <string_view>

// Starts on the given descriptors and installs the signal handlers (a signal ignored at
// start stays ignored). `releaseBytes` is what every hand-back ends with on an output
// terminal, a crash's included: it is kept here before any handler is installed, so that
// a crash handler can send it. False (with errno set) when a handler could not be
// installed.
bool terminalStart(int inputFd, int outputFd, std::string_view releaseBytes);

bool terminalInputIsTty();
bool terminalOutputIsTty();

enum class TakeResult {
    taken,      // ours until handed back (or there is no terminal to take)
    background, // not in the terminal's foreground, and could not wait there: untouched
    failed,     // its settings could not be changed (errno set)
};

// Takes the terminal: raw mode when the input is a terminal; when only the output is
// one, its echo off, so that keys typed there do not land on the screen. In the
// background the game stops (SIGTTOU) until the shell brings it to the foreground.
TakeResult terminalTake();

// Hands the terminal back: `bytes`, then the release bytes, to an output terminal; the
// settings it had when it was taken; unread input discarded. `patient`: the bytes may
// wait for a slow terminal (any end the player asked for); otherwise they go out only if
// the terminal takes them at once (an end forced by a signal or a fault). False (with
// errno set) when the settings could not be put back.
bool terminalHandBack(std::string_view bytes, bool patient);

enum class IoStatus {
    done,        // written all, or read some
    nothing,     // no input within the time-out, or a signal woke the wait
    ended,       // the input reached its end (not a terminal)
    hungUp,      // the terminal is gone
    interrupted, // an exit signal arrived: the caller ends
    failed,      // errno-like `error` says why
};

struct IoResult {
    IoStatus status = IoStatus::done;
    int error = 0;
};

// Writes all of `bytes`. Exit signals can cut a blocked write short.
IoResult terminalWrite(std::string_view bytes);

// Waits up to `timeoutMs` (-1: as long as it takes) for input or a signal the console
// acts on, then appends what can be read without blocking to `out`.
IoResult terminalRead(std::string& out, int timeoutMs);

// An exit signal that has arrived and that the caller ends on; 0 if none.
int terminalPendingExit();

// True once after each change of the window size.
bool terminalTakeResize();

// True once after each continue the game did not ask for (a stop from outside).
bool terminalTakeContinue();

// True while a SIGTSTP waits: the caller hands the terminal back, calls terminalSuspend,
// then takes the terminal again.
bool terminalSuspendAsked();

// Stops the program by SIGTSTP's default action, unless a continue has come since the
// SIGTSTP; returns once continued (at once in an orphaned process group, where the
// kernel discards the stop).
void terminalSuspend();

// Rows and columns of the output terminal; false if it has no size.
bool terminalSize(int& rows, int& columns);

// Whether `signal` has the game's handler, that is, was not ignored at start.
bool terminalCatches(int signal);

// Resets `signal` to its default action and raises it.
[[noreturn]] void terminalDieOf(int signal);
