// The program's fixed tables (the command tail, the colour table, the identifier) and its
// end. Everything above the console reads these; nothing here knows the screens or games.
#pragma once

#include <array>
#include <string>
#include <string_view>

// Entries 1 to 16; entry 0 is unused.
extern std::array<int, 17> colourTable;
extern std::string programId;

// The version as --version prints it; programId takes two of its characters.
constexpr std::string_view versionText = "1.10";

// Sets the colour of later output to colourTable entry `entry` on background 0, as
// every screen names its colours.
void useColour(int entry);

// The arguments after the program name, joined by single blanks, leading blanks dropped.
std::string commandLine(int argc, const char* const* argv);

// The command line with a to z upper-cased: what the monochrome switch is looked for in.
std::string commandTail(int argc, const char* const* argv);

bool monochromeRequested(std::string_view tail);

// Fills colourTable and programId for the given command tail.
void buildTables(std::string_view tail);

// Ends the run at once with status 0, the last screen left on display.
[[noreturn]] void endProgram();
