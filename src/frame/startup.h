// The program's start and end: the command tail, the colour table, the identifier.
#pragma once

#include <array>
#include <string>
#include <string_view>

// Entries 1 to 16; entry 0 is unused.
extern std::array<int, 17> colourTable;
extern std::string programId;

// Sets the colour of later output to colourTable entry `entry` on background 0, as
// every screen names its colours.
void useColour(int entry);

// The arguments after the program name, joined by single blanks, leading blanks
// dropped and a to z upper-cased.
std::string commandTail(int argc, const char* const* argv);

bool monochromeRequested(std::string_view tail);

// Fills colourTable and programId for the given command tail.
void buildTables(std::string_view tail);

// Runs the whole program; returns only for --help and --version, with the exit status.
int runProgram(int argc, const char* const* argv);

// Ends the run at once with status 0, the last screen left on display.
[[noreturn]] void endProgram();
