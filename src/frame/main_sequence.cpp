// The top of the program: the help and version texts, then the title, the rules and the
// games.
#include "frame/main_sequence.h"

#include "frame/program.h"
#include "frame/text_console.h"
#include "game/turn_loop.h"
#include "screens/instructions_screen.h"
#include "screens/title_screen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Checks the joined arguments for the two information switches first, so the help and version
// texts go straight to standard output with the console never started. Any other command line, an
// empty one included, goes on to the game. Its upper-cased form fills the tables, and then the
// console, title, instructions and games follow in that order.
constexpr std::string_view usageText =
    "Usage: quorbalinth [/M]\n"
    "A code-breaking game: find the secret code of four digits in 15 turns.\n"
    "\n"
    "  /M          draw every screen in one colour\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Keys (letters in either case):\n"
    "  title screen              Enter\n"
    "  instructions question     Y or N; after Y the rules page waits for Enter\n"
    "  command prompt            M make a guess, H a hint, S surrender and leave\n"
    "  guess field               the digits, Backspace; Enter ends a short guess\n"
    "  after a won or lost game  any key starts the next game\n"
    "\n"
    "S at the command prompt is the one way out: it shows the code and ends the\n"
    "game. Ctrl+C and Ctrl+Z are keys of the game and do not stop it; Ctrl+L\n"
    "draws the screen again.\n"
    "\n"
    "Needs a terminal of at least 80 columns by 24 rows. With standard input\n"
    "redirected, every input byte is a key (Enter is a carriage return).\n";

// Writes the help or version text: status 0, or 1 with a line on standard error when it
// does not all go out.
int printInfo(std::string_view text, const char* what) {
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        // A signal that came before any byte went out leaves `text` as it was, so the same write
        // is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO is reported for it.
            std::fprintf(stderr, "quorbalinth: cannot write the %s: %s\n", what,
                         std::strerror(n < 0 ? errno : EIO));
            return 1;
        }
        // A write may take only part: after 100 of 700 bytes the next round sends the other 600.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

int runProgram(int argc, const char* const* argv) {
    const std::string arguments = commandLine(argc, argv);
    // The whole line must match, so `--help /M` starts the game.
    if (arguments == "--help") {
        return printInfo(usageText, "help");
    }
    if (arguments == "--version") {
        return printInfo("quorbalinth " + std::string(versionText) + "\n", "version");
    }
    // Comes before the screens: until it runs, each colour entry is 0, the same as the background
    // useColour sets.
    buildTables(commandTail(argc, argv));
    consoleStart();
    showTitle();
    offerInstructions();
    playSession();
}
