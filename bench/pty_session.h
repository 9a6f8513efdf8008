// One run of the game in a pseudo-terminal, with everything it writes kept and the
// moment each frame arrives taken down.
#pragma once

#include "support/pty_runner.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

using BenchClock = std::chrono::steady_clock;

struct Session {
    PtyProcess process;
    std::string output; // every byte the game wrote, in order
    bool open = true;   // false once the game has let go of the terminal
};

// Starts the game, guarded until it is reaped (child_guard.h); nothing is read yet. The
// terminal's master side is closed in later children, so that closing it here hangs
// the game up. Throws std::runtime_error when no terminal or process can be had.
Session startSession(const RunOptions& options);

// Reads what arrives within `timeoutMs` (one read); false when the terminal is closed.
bool readOnce(Session& session, int timeoutMs);

// Reads until `output` holds a whole frame at or after `from` (up to its CSI ?2026l, or
// bytes sent without brackets); the time the read that completed it returned, or
// nothing after `limitMs`.
std::optional<BenchClock::time_point> waitFrameEnd(Session& session, std::size_t from,
                                                   int limitMs = 5000);

// Reads until `output` holds `text` followed by the end of its frame.
std::optional<BenchClock::time_point> waitFrameWith(Session& session, std::string_view text,
                                                    int limitMs = 5000);

// Keeps reading for `ms` milliseconds, whatever arrives.
void readFor(Session& session, int ms);

struct Ending {
    int status = -1;         // wait status
    long maxResidentKb = -1; // ru_maxrss
};

// Reads until the game closes the terminal, then reaps it (killed after `limitMs`).
Ending waitForEnding(Session& session, int limitMs = 10000);

// Asks the game to stop (SIGTERM), then as waitForEnding.
Ending stopSession(Session& session);

double millisecondsBetween(BenchClock::time_point from, BenchClock::time_point to);
