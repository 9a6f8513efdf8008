// Many games waiting at once, each in its own pseudo-terminal, beside a curses game from
// bsdgames at the same counts: their total processor share, wake-ups and memory.
#pragma once

#include "proc_stats.h"

#include <cmath>
#include <string>
#include <vector>

inline constexpr const char* robotsBinary = "/usr/games/robots";

enum class Waiter {
    quorbalinth, // at its command prompt
    robots,      // at its first command
};

struct SetFigures {
    int asked = 0;
    int waiting = 0; // games that reached their wait
    IdleFigures idle;
    double pssKb = NAN;  // the set's total
    std::string problem; // why the set fell short, if it did
};

// Starts `count` games, brings each to its wait, lets them settle, measures `windowMs`
// of waiting; then kills and reaps every one, whatever happened.
SetFigures measureSet(Waiter waiter, int count, int windowMs);

bool robotsInstalled();

// Raises the soft limit on open files to the hard one: the benchmark holds every
// game's terminal open.
void raiseOpenFileLimit();

// Prints the table for every count in `counts`; false when a set fell short.
bool reportScale(const std::vector<int>& counts, int windowMs);
