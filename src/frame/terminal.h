// The terminal itself: its descriptors and settings, taking it over and handing it back,
// reading and writing, its size, and the restore after a crash. Knows nothing of what is
// drawn or typed; the signals it waits under are the signals unit's.
#pragma once

#include "frame/grid.h"
#include "frame/signals.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Starts on the given descriptors, which are read and written as they are: their open
// files are the shell's, and their flags stay the shell's. `releaseBytes` is what every
// hand-back ends with on an output terminal, a crash's included: a view of constant
// bytes, kept here before any signal handler is installed and never changed after.
void terminalStart(int inputFd, int outputFd, std::string_view releaseBytes);

// For the crash handler: the release bytes, if the terminal takes them at once, and the
// settings back. Async-signal-safe.
void terminalRestoreAfterCrash();

bool terminalInputIsTty();
bool terminalOutputIsTty();
// The keys come from the terminal that shows the screen: what the game asks the terminal
// is answered where the game reads.
bool terminalInputIsOutput();

// Whether the game is in its terminal's foreground, where it may read and write it (or
// the terminal is nobody else's).
bool terminalIsOurs();

enum class TakeResult {
    taken,          // ours until handed back (or there is no terminal to take)
    leftToTheShell, // another process group has the terminal, and nothing can stop the
                    // game in the background: the terminal is left to it
    interrupted,    // an exit signal arrived while the game waited for the foreground
    hungUp,         // the terminal is gone
    failed,         // its settings could not be changed (errno set)
};

// Takes the terminal over: raw mode when the input is a terminal; when only the output is
// one, its echo off, so that keys typed there do not land on the screen. Only in the
// foreground: in the background the kernel stops the game until the shell brings it
// back; where nothing would stop it, the terminal is left to the shell.
TakeResult terminalTake();

enum class ReadStatus {
    done,    // read some
    nothing, // no input within the time-out, or a signal woke the wait
    ended,   // the input reached its end (not a terminal)
    refused, // the terminal refused: another group has it, and nothing stops the game
    hungUp,  // the terminal is gone
    failed,  // `error` says why
};

struct ReadResult {
    ReadStatus status = ReadStatus::done;
    int error = 0;
};

enum class WriteStatus {
    done,        // all written
    interrupted, // an exit signal arrived: the caller ends
    refused,     // the terminal refused: another group has it, and nothing stops the game
    hungUp,      // the terminal is gone
    failed,      // `error` says why
};

struct WriteResult {
    WriteStatus status = WriteStatus::done;
    int error = 0;
    std::size_t written = 0; // how much went out before it ended
};

// Whether a hand-back's bytes wait for a terminal that does not take them at once.
enum class SlowTerminal {
    waitFor,  // any end the player asked for, and a stop
    dontWait, // failures and signals: only what the terminal takes at once goes out
};

// What a hand-back came to.
enum class HandBack {
    done,            // the terminal has its settings back (or was not the game's to hand)
    interrupted,     // an exit signal cut its write short: the caller ends
    hungUp,          // the terminal is gone
    settingsNotBack, // its settings could not be put back (`error` says why)
};

struct HandBackResult {
    HandBack status = HandBack::done;
    int error = 0;
};

// Hands the terminal back, if it was taken and the game is still in its foreground:
// `bytes`, then the release bytes, to an output terminal; the settings it had when it was
// taken; unread input discarded. Once an exit signal cuts a wait short (interrupted), the
// rest goes out only as far as the terminal takes it at once. The settings always come
// back, unless they cannot be put back.
HandBackResult terminalHandBack(std::string_view bytes, SlowTerminal slow);

// Writes all of `bytes`; an output that takes them slowly, or that says "not now" (its
// open file left non-blocking), is waited for. Exit signals cut the wait short.
WriteResult terminalWrite(std::string_view bytes);

// Waits up to `timeoutMs` (-1: as long as it takes) for input or a signal (as `wakeOn`
// says), then appends what there is to `out`. Bytes that the terminal took in before raw
// mode get the Enter back that its line discipline made a line feed.
ReadResult terminalRead(std::string& out, int timeoutMs, WakeOn wakeOn = WakeOn::anySignal);

// Rows and columns of the output terminal; none if it has no size.
std::optional<GridSize> terminalSize();
