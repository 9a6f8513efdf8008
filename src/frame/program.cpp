// The colour table, the identifier, the command line as the game reads it, and the end
// of the run.
#include "frame/program.h"

#include "frame/text.h"
#include "frame/text_console.h"

// Holds the tables that buildTables fills from the command tail; until then each colour is 0 and
// programId is empty.
std::array<int, 17> colourTable{};
std::string programId;

void useColour(int entry) {
    setColour(colourTable[static_cast<std::size_t>(entry)], 0);
}

std::string commandLine(int argc, const char* const* argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            joined += ' ';
        }
        joined += argv[i];
    }
    // When there are only blanks, the search gives npos and the erase empties the string.
    joined.erase(0, joined.find_first_not_of(' '));
    return joined;
}

std::string commandTail(int argc, const char* const* argv) {
    return upperCased(commandLine(argc, argv));
}

bool monochromeRequested(std::string_view tail) {
    // Matches anywhere, so `X/MONO` counts too; a typed `/m` is found only in a tail already
    // upper-cased.
    return tail.find("/M") != std::string_view::npos;
}

void buildTables(std::string_view tail) {
    const bool monochrome = monochromeRequested(tail);
    for (int i = 1; i <= 16; ++i) {
        colourTable[static_cast<std::size_t>(i)] = monochrome ? 7 : i;
    }
    programId = "QRBLN";
    // Indexes 0 and 2 step over the dot: 1.10 gives QRBLN11R.
    programId += versionText[0];
    programId += versionText[2];
    programId += 'R';
}

void endProgram() {
    consoleExit(0);
}
