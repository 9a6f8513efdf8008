// The wrapper that the desktop entry starts, installed by cmake --install under a prefix
// with a space and a quote in it, run in a pseudo-terminal as the menu's terminal window
// runs it: around the installed game, or around a stand-in put in the game's place.
#include "support/game_literals.h"
#include "support/game_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view closePrompt = "Press Enter to close this window.";

// Runs `argv` to its end with its output in `log`; returns the wait status.
int runCommand(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// The game installed by cmake --install into a prefix of its own, removed afterwards.
struct Installed {
    std::string prefix = testing::TempDir() + "play in window's " + std::to_string(getpid());
    std::string wrapper = prefix + "/libexec/quorbalinth/play-in-window";
    std::string game = prefix + "/bin/quorbalinth";

    Installed() {
        std::filesystem::remove_all(prefix);
        const std::string log = prefix + ".log";
        const int status = runCommand(
            {QUORBALINTH_CMAKE, "--install", QUORBALINTH_BUILD_DIR, "--prefix", prefix}, log);
        EXPECT_EQ(status, 0) << std::ifstream(log).rdbuf();
        std::filesystem::remove(log);
    }
    ~Installed() { std::filesystem::remove_all(prefix); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    // Puts a stand-in in the game's place: it prints its arguments, then ends as the
    // first two say: "exit N" or "kill SIGNAL"; or "raw": killed by SIGKILL in the middle
    // of a frame, as a game is that cannot hand the terminal back: the terminal left raw,
    // without echo, the cursor hidden inside the board, in synchronized output, with line
    // wrap off and the pen magenta.
    void standIn() const {
        // Written beside the game and renamed over it: the game of the last case may still
        // be on its way out, its file busy.
        const std::string written = game + ".stand-in";
        std::ofstream(written)
            << "#!/bin/sh\n"
               "printf 'game:'; printf ' [%s]' \"$@\"; printf '\\n'\n"
               "case $1 in\n"
               "exit) exit \"$2\" ;;\n"
               "kill) kill -s \"$2\" $$ ;;\n"
               "raw) stty raw -echo\n"
               "     printf '\\033[?25l\\033[?2026h\\033[?7l\\033[35m\\033[21;12H'\n"
               "     kill -s KILL $$ ;;\n"
               "esac\n";
        std::filesystem::permissions(written, std::filesystem::perms::owner_all);
        std::filesystem::rename(written, game);
    }

    RunOptions options(std::vector<std::string> arguments) const {
        RunOptions options;
        options.binary = wrapper;
        options.arguments = std::move(arguments);
        return options;
    }
};

bool stillRunning(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// After a surrender the board stays whole, the prompt on the row below it where the
// shell's would be, until Enter.
TEST(PlayInWindow, KeepsTheSurrenderedBoardUntilEnter) {
    const Installed installed;
    RunOptions options = installed.options({});
    options.fakeTime = frozenClock;
    GameSession game(options);
    ASSERT_TRUE(game.press("\r", "Do you want and/or need instructions?"));
    ASSERT_TRUE(game.press("n", "Q U O R B A L I N T H"));
    ASSERT_TRUE(game.press("s", closePrompt));

    // Row 23, blank in the fixture, holds the prompt in the terminal's own colours.
    ScreenShot expected = loadFixture("surrender");
    constexpr std::size_t row = 22;
    for (std::size_t i = 0; i < closePrompt.size(); ++i) {
        expected.text[row][i] = closePrompt[i];
        expected.colours[row][i] = closePrompt[i] == ' ' ? ' ' : '?';
        expected.backgrounds[row][i] = '?';
    }
    const ScreenShot shown = game.screen();
    EXPECT_TRUE(sameScreen(expected, shown));
    EXPECT_TRUE(shown.cursorVisible);
    EXPECT_EQ(shown.cursorRow, 23);
    EXPECT_EQ(shown.cursorColumn, static_cast<int>(closePrompt.size()) + 1);
    EXPECT_TRUE(stillRunning(game.process.pid)) << "it waits for Enter";

    sendBytes(game.process, "\r");
    EXPECT_EQ(game.waitForEnd(), exitedWith(0));
}

struct GameEnding {
    std::vector<std::string> arguments;
    const char* gameSays; // what the stand-in prints: the arguments it got
    int status;           // the wrapper's wait status
};

// The arguments reach the game; the prompt follows what the game wrote; Enter, and only
// Enter, ends the wait, with the game's status.
TEST(PlayInWindow, PassesTheArgumentsOnAndEndsWithTheGamesStatus) {
    const Installed installed;
    installed.standIn();
    const GameEnding cases[] = {
        {{"exit", "0"}, "game: [exit] [0]", exitedWith(0)},
        {{"exit", "1", "/M", "two  words", ""},
         "game: [exit] [1] [/M] [two  words] []",
         exitedWith(1)},
        {{"kill", "TERM"}, "game: [kill] [TERM]", exitedWith(128 + SIGTERM)},
    };
    for (const GameEnding& c : cases) {
        SCOPED_TRACE(c.gameSays);
        PtyProcess process = startInPty(installed.options(c.arguments));
        std::string output;
        EXPECT_TRUE(readUntil(process, output, closePrompt)) << output;
        // Between them the wrapper names the signal that killed the game.
        EXPECT_TRUE(output.starts_with(std::string(c.gameSays) + "\r\n")) << output;
        EXPECT_TRUE(output.ends_with(closePrompt)) << output;
        sendBytes(process, "x");
        readQuiet(process, output, 200);
        EXPECT_TRUE(stillRunning(process.pid)) << "a key that is not Enter closes it";
        sendBytes(process, "\r");
        EXPECT_EQ(waitForExit(process), c.status);
    }
}

// The screen `board` with `text` on `row` (from 1), and the rows from there down blank, all
// in the terminal's own colours.
ScreenShot belowInOwnColours(ScreenShot board, std::size_t row, std::string_view text) {
    for (std::size_t at = row - 1; at < board.text.size(); ++at) {
        const std::string_view line = at == row - 1 ? text : "";
        std::string& cells = board.text[at];
        cells.assign(line);
        cells.resize(static_cast<std::size_t>(screenColumns), ' ');
        board.colours[at].clear();
        for (const char c : cells) {
            board.colours[at] += c == ' ' ? ' ' : '?';
        }
        board.backgrounds[at].assign(static_cast<std::size_t>(screenColumns), '?');
    }
    return board;
}

// A game killed outright: the terminal as it showed it, the window's output to the prompt.
struct Killed {
    ScreenShot board;
    std::string output;
    PtyProcess process;
};

Killed standInKilledMidFrame(const Installed& installed) {
    installed.standIn();
    Emulator before;
    before.feed("game: [raw]\r\n");
    Killed killed{before.screen(), "", startInPty(installed.options({"raw"}))};
    EXPECT_TRUE(readUntil(killed.process, killed.output, closePrompt)) << killed.output;
    return killed;
}

Killed gameKilledAtItsBoard(const Installed& installed) {
    RunOptions options = installed.options({});
    options.fakeTime = frozenClock;
    GameSession game(options);
    EXPECT_TRUE(game.press("\r", "Do you want and/or need instructions?"));
    EXPECT_TRUE(game.press("n", "Q U O R B A L I N T H"));
    EXPECT_TRUE(game.press("m1234", "Your  clues   0  2  2"));
    kill(childToSignal(game.process.pid), SIGKILL);
    EXPECT_TRUE(game.waitForText(closePrompt));
    game.settle();
    // The wrapper waits for Enter: the test ends it, and closes its terminal.
    Killed killed{loadFixture("scored_turn"), game.output, game.process};
    game.running = false;
    game.process.master = -1;
    return killed;
}

struct KilledCase {
    const char* how;
    Killed (*run)(const Installed&);
};

// After a game that could not hand the terminal back, the wrapper asks in the terminal's
// settings from before the game, with the cursor shown, below the board that the game left:
// what it says on a row of its own, in the terminal's own colours, the prompt on the next.
// Synchronized output ends, and the shell's lines afterwards wrap, in its own colours.
// Enter ends the wait.
TEST(PlayInWindow, PutsTheTerminalBackAfterAGameKilledOutright) {
    const KilledCase cases[] = {
        {"a stand-in killed in the middle of a frame", standInKilledMidFrame},
        {"the game killed at its board", gameKilledAtItsBoard},
    };
    for (const KilledCase& c : cases) {
        SCOPED_TRACE(c.how);
        const Installed installed; // the real game, where the last case left a stand-in
        Killed killed = c.run(installed);
        EXPECT_TRUE(sameTermios(killed.process.before, currentTermios(killed.process)));
        const std::size_t synchronized = killed.output.rfind("\x1b[?2026h");
        EXPECT_TRUE(synchronized == std::string::npos ||
                    killed.output.find("\x1b[?2026l", synchronized) != std::string::npos);
        Emulator terminal;
        terminal.feed(killed.output);
        ScreenShot expected =
            belowInOwnColours(killed.board, 23, "The game was killed by SIGKILL.");
        expected = belowInOwnColours(expected, 24, closePrompt);
        const ScreenShot asking = terminal.screen();
        EXPECT_TRUE(sameScreen(expected, asking));
        EXPECT_TRUE(asking.cursorVisible);
        EXPECT_EQ(asking.cursorRow, 24);
        EXPECT_EQ(asking.cursorColumn, static_cast<int>(closePrompt.size()) + 1);

        // The shell's next line, longer than the window, wraps: the screen scrolls up a row.
        const std::string longLine(100, 'x');
        terminal.feed("\r\n" + longLine);
        for (std::vector<std::string>* rows :
             {&expected.text, &expected.colours, &expected.backgrounds}) {
            rows->erase(rows->begin());
            rows->emplace_back();
        }
        expected = belowInOwnColours(expected, 24, longLine.substr(0, 80));
        expected = belowInOwnColours(expected, 25, longLine.substr(80));
        EXPECT_TRUE(sameScreen(expected, terminal.screen()));

        sendBytes(killed.process, "\r");
        EXPECT_EQ(waitForExit(killed.process), exitedWith(128 + SIGKILL));
        closeTerminal(killed.process);
    }
}

struct NoWait {
    const char* when;
    bool standIn;
    RunOptions options;
    void (*act)(PtyProcess&); // once the game (real) is at its title or the prompt shows
    int status;
};

// With no window left or no one at its keyboard, the wrapper ends at once: it prints
// nothing into a closed window and never waits on input that cannot come. A window closed
// while the game runs ends both as SIGHUP does; closed once the game has ended, it ends
// the wait as Enter does, with the game's status.
TEST(PlayInWindow, NeverWaitsWithoutAWindowOrInput) {
    const Installed installed;
    auto closeWindow = [](PtyProcess& process) {
        close(process.master);
        process.master = -1;
    };
    RunOptions fromNull = installed.options({});
    fromNull.inputPath = "/dev/null";
    NoWait cases[] = {
        {"input from /dev/null", false, fromNull, nullptr, exitedWith(0)},
        {"the window closes while the game runs", false, installed.options({}), closeWindow,
         killedBy(SIGHUP)},
        {"Ctrl+D at the prompt", true, installed.options({"exit", "1"}),
         [](PtyProcess& process) { sendBytes(process, "\x04"); }, exitedWith(1)},
        {"the window closes at the prompt", true, installed.options({"exit", "1"}), closeWindow,
         exitedWith(1)},
    };
    for (NoWait& c : cases) {
        SCOPED_TRACE(c.when);
        if (c.standIn) {
            installed.standIn();
        }
        PtyProcess process = startInPty(c.options);
        std::string output;
        if (c.act != nullptr) {
            EXPECT_TRUE(readUntil(process, output, c.standIn ? closePrompt : titlePrompt))
                << output;
            c.act(process);
        } else {
            EXPECT_FALSE(readQuiet(process, output, 5000, 5000)) << "it does not end by itself";
            EXPECT_EQ(output.find(closePrompt), std::string::npos) << output;
        }
        EXPECT_EQ(waitForExit(process, 5000), c.status);
    }
}

} // namespace
