// The game in a real pseudo-terminal and behind pipes: the terminal is always handed
// back as it was found, and output that is not a terminal is plain text.
#include "support/pty_runner.h"
#include "support/vterm_screen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr std::string_view titlePrompt = "Press enter/return to continue.";

// Whether the last cursor-visibility change the game sent shows the cursor.
bool cursorShownAtEnd(const std::string& output) {
    const auto shown = output.rfind("\x1b[?25h");
    const auto hidden = output.rfind("\x1b[?25l");
    return shown != std::string::npos && (hidden == std::string::npos || shown > hidden);
}

struct Started {
    PtyProcess process;
    std::string output;
};

Started startAtTitle(RunOptions options = {}) {
    Started started{startInPty(options), {}};
    EXPECT_TRUE(readUntil(started.process, started.output, titlePrompt)) << started.output;
    return started;
}

TEST(Terminal, RawModeWhileRunningRestoredAfterSurrender) {
    Started game = startAtTitle();
    const termios during = currentTermios(game.process);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
    EXPECT_FALSE(during.c_iflag & (IXON | ICRNL));
    EXPECT_TRUE(game.output.find("\x1b[?7l") != std::string::npos) << "autowrap off";

    sendBytes(game.process, "\r");
    ASSERT_TRUE(readUntil(game.process, game.output, "instructions?"));
    sendBytes(game.process, "n");
    ASSERT_TRUE(readUntil(game.process, game.output, "Surender"));
    sendBytes(game.process, "s");
    readQuiet(game.process, game.output);
    const int status = waitForExit(game.process);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(sameTermios(currentTermios(game.process), game.process.before));
    EXPECT_TRUE(cursorShownAtEnd(game.output));
    EXPECT_TRUE(game.output.rfind("\x1b[?7h") != std::string::npos) << "autowrap back on";
}

TEST(Terminal, BreakAndStopKeysAreJustKeys) {
    Started game = startAtTitle();
    sendBytes(game.process, "\x03\x1a\x1c\x13\x11");
    readQuiet(game.process, game.output, 200);
    EXPECT_EQ(waitpid(game.process.pid, nullptr, WNOHANG), 0) << "still running";
    sendBytes(game.process, "\r");
    EXPECT_TRUE(readUntil(game.process, game.output, "instructions?")) << "input not frozen";
    kill(game.process.pid, SIGTERM);
    waitForExit(game.process);
}

// What every way out ends with, whatever the game was doing: synchronized output ended
// (a frame may have been cut short), colours reset, autowrap on, the cursor shown.
constexpr std::string_view releaseBytes = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";

TEST(Terminal, SurrenderAndEverySignalFromOutsideHandTheTerminalBackWhole) {
    Started surrendered = startAtTitle();
    sendBytes(surrendered.process, "\rns");
    readQuiet(surrendered.process, surrendered.output);
    ASSERT_EQ(waitForExit(surrendered.process), 0);
    EXPECT_TRUE(surrendered.output.ends_with(releaseBytes));

    for (int signal :
         {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        Started game = startAtTitle();
        kill(game.process.pid, signal);
        readQuiet(game.process, game.output);
        const int status = waitForExit(game.process);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "signal " << signal << " status " << status;
        EXPECT_TRUE(sameTermios(currentTermios(game.process), game.process.before))
            << "signal " << signal;
        EXPECT_TRUE(game.output.ends_with(releaseBytes)) << "signal " << signal;
    }
}

// With no job-control shell to continue it (here the game leads its own session, as
// under `setsid` or `script`), SIGTSTP's stop is discarded: the terminal is handed back,
// then taken again at once.
TEST(Terminal, SuspendWithNobodyToContinueTheGameGoesOn) {
    Started game = startAtTitle();
    game.output.clear();
    kill(game.process.pid, SIGTSTP);
    EXPECT_TRUE(readUntil(game.process, game.output, titlePrompt)) << "repainted whole";
    readQuiet(game.process, game.output);
    const std::size_t handedBack = game.output.find(releaseBytes);
    ASSERT_NE(handedBack, std::string::npos) << "handed back before the stop";
    EXPECT_LT(handedBack, game.output.find(titlePrompt));
    EXPECT_EQ(waitpid(game.process.pid, nullptr, WNOHANG | WUNTRACED), 0) << "not stopped";
    EXPECT_FALSE(currentTermios(game.process).c_lflag & (ECHO | ICANON));
    sendBytes(game.process, "\r");
    EXPECT_TRUE(readUntil(game.process, game.output, "instructions?"));
    kill(game.process.pid, SIGTERM);
    waitForExit(game.process);
}

TEST(Terminal, ContinuedAfterAStopFromOutsideRepaints) {
    Started game = startAtTitle();
    kill(game.process.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(game.process.pid, &status, WUNTRACED), game.process.pid);
    game.output.clear();
    kill(game.process.pid, SIGCONT);
    EXPECT_TRUE(readUntil(game.process, game.output, titlePrompt));
    kill(game.process.pid, SIGTERM);
    waitForExit(game.process);
}

TEST(Terminal, HangUpEndsTheGame) {
    Started game = startAtTitle();
    close(game.process.master); // the terminal window closes
    game.process.master = -1;
    const int status = waitForExit(game.process);
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP))
        << status;
}

TEST(Terminal, SmallWindowShowsANoticeUntilItGrows) {
    RunOptions options;
    options.rows = 20;
    options.columns = 40;
    PtyProcess process = startInPty(options);
    std::string output;
    EXPECT_TRUE(readUntil(process, output, "columns by 24 rows."));
    readQuiet(process, output);
    Emulator small(options.rows, options.columns);
    small.feed(output);
    const ScreenShot notice = small.screen();
    // The notice wrapped at the window's width, nothing else on the screen.
    const std::vector<std::string> lines = {"Please make this window at least 80",
                                            "columns by 24 rows."};
    for (std::size_t row = 0; row < notice.text.size(); ++row) {
        std::string line = row < lines.size() ? lines[row] : "";
        line.resize(static_cast<std::size_t>(options.columns), ' ');
        EXPECT_EQ(notice.text[row], line) << "row " << row + 1;
    }
    resizePty(process, 25, 80);
    kill(process.pid, SIGWINCH);
    EXPECT_TRUE(readUntil(process, output, titlePrompt));
    kill(process.pid, SIGTERM);
    waitForExit(process);
}

TEST(Pipes, PlainTextWithCarriageReturnLineEnds) {
    const PipeResult result = runWithPipes({}, "\rns");
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "no escape byte";
    EXPECT_NE(result.output.find("Press enter/return to continue.\r\n"), std::string::npos);
    EXPECT_NE(result.output.find("\u2554\u2550"), std::string::npos) << "frames in UTF-8";
    for (std::size_t at = result.output.find('\n'); at != std::string::npos;
         at = result.output.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && result.output[at - 1] == '\r') << "bare line feed at " << at;
    }
}

TEST(Pipes, EndOfInputEndsWithStatusZero) {
    for (std::string_view input : {"", "\r", "\rn", "\rnm12"}) {
        const PipeResult result = runWithPipes({}, input);
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << "input '" << input << "' status " << result.status;
    }
}

} // namespace
