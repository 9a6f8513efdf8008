/*
 * Turns the command line into either a printed answer or a game. The two information options are
 * compared first, against the arguments in their original case; otherwise the upper-cased tail
 * fills the shared colour table and identifier, which must happen before any screen picks a
 * colour. Then the console starts, and title, instructions and play follow in that order.
 */
#include "frame/startup.h"

#include "frame/cp437.h"
#include "frame/text_console.h"
#include "game/turn_loop.h"
#include "screens/instructions_screen.h"
#include "screens/title_screen.h"

#include <unistd.h>

std::array<int, 17> colourTable{};
std::string programId;

namespace {

constexpr std::string_view versionText = "1.10";

constexpr std::string_view usageText =
    "Usage: quorbalinth [/M]\n"
    "A code-breaking game: find the secret code of four digits in 15 turns.\n"
    "\n"
    "  /M          draw every screen in one colour\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Needs a UTF-8 terminal of at least 80 columns by 24 rows. With standard input\n"
    "redirected, every input byte is a key (Enter is a carriage return).\n";

std::string joinArguments(int argc, const char* const* argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            joined += ' ';
        }
        joined += argv[i];
    }
    // With nothing but blanks the search gives npos, and the erase empties the string.
    joined.erase(0, joined.find_first_not_of(' '));
    return joined;
}

bool printInfo(std::string_view text) {
    // A short write counts as failure, so the exit status becomes 1.
    return write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

} // namespace

void useColour(int entry) {
    // No range check: `entry` must lie within 0 to 16.
    setColour(colourTable[static_cast<std::size_t>(entry)], 0);
}

std::string commandTail(int argc, const char* const* argv) {
    return upperCased(joinArguments(argc, argv));
}

bool monochromeRequested(std::string_view tail) {
    // Matches anywhere, even inside a longer word, but only in upper case: "/m" works because
    // commandTail has raised it.
    return tail.find("/M") != std::string_view::npos;
}

void buildTables(std::string_view tail) {
    const bool monochrome = monochromeRequested(tail);
    for (int i = 1; i <= 16; ++i) {
        colourTable[static_cast<std::size_t>(i)] = monochrome ? 7 : i;
    }
    programId = "QRBLN";
    programId += versionText[0];
    // Index 2 skips the dot: "1.10" gives '1' and '1', hence "QRBLN11R".
    programId += versionText[2];
    programId += 'R';
}

int runProgram(int argc, const char* const* argv) {
    const std::string arguments = joinArguments(argc, argv);
    // The whole line must match, so "--help /M" starts the game.
    if (arguments == "--help") {
        return printInfo(usageText) ? 0 : 1;
    }
    if (arguments == "--version") {
        return printInfo("quorbalinth " + std::string(versionText) + "\n") ? 0 : 1;
    }
    buildTables(commandTail(argc, argv));
    consoleStart();
    showTitle();
    offerInstructions();
    playSession();
}

void endProgram() {
    consoleExit(0);
}
