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
    // first two say: "exit N" or "kill SIGNAL"; or "raw": the terminal left raw, without
    // echo and with the cursor hidden, and killed by SIGKILL, as a game is that cannot
    // hand the terminal back.
    void standIn() const {
        // Written beside the game and renamed over it: the game of the last case may still
        // be on its way out, its file busy.
        const std::string written = game + ".stand-in";
        std::ofstream(written) << "#!/bin/sh\n"
                                  "printf 'game:'; printf ' [%s]' \"$@\"; printf '\\n'\n"
                                  "case $1 in\n"
                                  "exit) exit \"$2\" ;;\n"
                                  "kill) kill -s \"$2\" $$ ;;\n"
                                  "raw) stty raw -echo; printf '\\033[?25l'; kill -s KILL $$ ;;\n"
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
        // Between them the shell may name the signal that killed the game.
        EXPECT_TRUE(output.starts_with(std::string(c.gameSays) + "\r\n")) << output;
        EXPECT_TRUE(output.ends_with(closePrompt)) << output;
        sendBytes(process, "x");
        readQuiet(process, output, 200);
        EXPECT_TRUE(stillRunning(process.pid)) << "a key that is not Enter closes it";
        sendBytes(process, "\r");
        EXPECT_EQ(waitForExit(process), c.status);
    }
}

// After a game that could not hand the terminal back, the wrapper asks in the terminal's
// settings from before the game, with the cursor shown: Enter ends the wait.
TEST(PlayInWindow, PutsTheTerminalBackAfterAGameKilledOutright) {
    const Installed installed;
    installed.standIn();
    PtyProcess process = startInPty(installed.options({"raw"}));
    std::string output;
    ASSERT_TRUE(readUntil(process, output, closePrompt)) << output;
    EXPECT_TRUE(sameTermios(process.before, currentTermios(process)));
    Emulator terminal;
    terminal.feed(output);
    EXPECT_TRUE(terminal.screen().cursorVisible);
    sendBytes(process, "\r");
    EXPECT_EQ(waitForExit(process), exitedWith(128 + SIGKILL));
}

struct NoWait {
    const char* when;
    bool standIn;
    RunOptions options;
    void (*act)(PtyProcess&); // once the game (real) is at its title or the prompt shows
    int status;
};

// With no window left or no one at its keyboard, the wrapper ends at once: it prints
// nothing into a closed window and never waits on input that cannot come.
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
         killedBy(SIGHUP)},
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
