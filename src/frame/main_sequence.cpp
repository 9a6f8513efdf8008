#include "frame/main_sequence.h"

#include "frame/program.h"
#include "frame/text_console.h"
#include "game/turn_loop.h"
#include "screens/instructions_screen.h"
#include "screens/title_screen.h"

#include <string>
#include <string_view>
#include <unistd.h>

namespace {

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

// Writes the help or version text; false if it did not all go out.
bool printInfo(std::string_view text) {
    return write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

} // namespace

int runProgram(int argc, const char* const* argv) {
    const std::string arguments = commandLine(argc, argv);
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
