// Job control as shells and users combine it: stops, continues, kills and hang-ups, in
// every order and at any timing, under a real interactive bash where the shell matters.
#include "support/pty_runner.h"
#include "support/shell_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void pauseMicroseconds(long us) {
    const timespec pause{us / 1000000, (us % 1000000) * 1000};
    nanosleep(&pause, nullptr);
}

// Whether `pid` sleeps in write(2): a terminal that does not read holds it there.
bool blockedInWrite(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return (file >> number) && number == SYS_write;
}

// The terminal stops reading: its output queue is filled to the brim from its own side,
// so that the game's next write has to wait.
void fillOutputQueue(const PtyProcess& terminal) {
    const int fd = open(ptsname(terminal.master), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string filler(4096, '.');
    // The kernel moves queued output on to the reading side in the background: full
    // means that nothing more goes in for a while.
    for (bool wrote = true; wrote; pauseMicroseconds(20000)) {
        wrote = false;
        while (write(fd, filler.data(), filler.size()) > 0) {
            wrote = true;
        }
    }
    close(fd);
}

// ---- What the user does at the shell

// `kill %1` on a suspended game: bash sends SIGTERM, then SIGCONT.
void killTheSuspendedJob(ShellSession& run) {
    kill(run.game, SIGTSTP);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.waitForPrompt());
    run.type("kill %1");
}

// A suspend over a stalled link: the hand-back waits for the terminal; then SIGTERM.
void killASuspendThatWaitsForTheLink(ShellSession& run) {
    fillOutputQueue(run.shell);
    kill(run.game, SIGTSTP);
    for (int i = 0; i < 2000 && !blockedInWrite(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_TRUE(blockedInWrite(run.game)) << "the hand-back waits for the terminal";
    kill(run.game, SIGTERM);
}

// Stopped (by `stop`: SIGSTOP or SIGTSTP), continued in the background twice, a command
// typed at the shell.
void stopThenBgTwiceThenACommand(ShellSession& run, int stop) {
    kill(run.game, stop);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.waitForPrompt());
    for (const char* line : {"bg", "bg", "echo typed"}) {
        ASSERT_TRUE(run.run(line));
    }
}

// ---- How it must end

// The game has died, and the shell reports it killed by SIGTERM.
void expectTerminated(ShellSession& run) {
    ASSERT_TRUE(run.gameGone()) << "state " << run.gameState();
    run.run("jobs");
    EXPECT_NE(run.output.find("Terminated"), std::string::npos) << run.output;
}

// After fg the game has the terminal in raw mode, the screen drawn again, and reads keys.
void expectBackWithFg(ShellSession& run) {
    run.fresh();
    run.type("fg");
    EXPECT_TRUE(run.waitFor("Press enter/return to continue.")) << "repainted: " << run.output;
    EXPECT_TRUE(run.rawMode());
    sendBytes(run.shell, "\r");
    EXPECT_TRUE(run.waitFor("instructions?")) << "keys read";
}

// The command that starts the game in the background with SIGTTOU ignored.
std::string backgroundWithTtouIgnored() {
    return "(trap '' TTOU; exec " + shellQuoted(QUORBALINTH_BINARY) + ") &";
}

struct ShellFault {
    const char* what;
    void (*run)(ShellSession&);
    void (*expect)(ShellSession&);
    bool startedInTheBackground = false;
};

TEST(JobControlFaults, EachEndsAsAShellUserExpects) {
    const ShellFault cases[] = {
        {"kill %1 while suspended", killTheSuspendedJob, expectTerminated},
        {"SIGTERM while the suspend waits for a stalled link", killASuspendThatWaitsForTheLink,
         expectTerminated},
        {"SIGSTOP, bg, bg, a command, fg",
         [](ShellSession& run) { stopThenBgTwiceThenACommand(run, SIGSTOP); }, expectBackWithFg},
        {"SIGTSTP, bg, bg, a command, fg",
         [](ShellSession& run) { stopThenBgTwiceThenACommand(run, SIGTSTP); }, expectBackWithFg},
        {"started in the background with SIGTTOU ignored, a command, fg",
         [](ShellSession& run) {
             ASSERT_TRUE(run.waitForPrompt());
             ASSERT_TRUE(run.run("echo typed"));
         },
         expectBackWithFg, true},
    };
    for (const ShellFault& c : cases) {
        SCOPED_TRACE(c.what);
        ShellSession run(c.startedInTheBackground ? backgroundWithTtouIgnored()
                                                  : std::string(QUORBALINTH_BINARY));
        if (!c.startedInTheBackground) {
            ASSERT_TRUE(run.waitFor("Press enter/return to continue."));
            readQuiet(run.shell, run.output);
        }
        c.run(run);
        c.expect(run);
    }
}

// The window closes while the game is suspended: bash passes SIGHUP and SIGCONT on (or,
// when it meets the end of its input first, SIGTERM and SIGCONT, as it does to stopped
// jobs when it exits), and the game dies of that signal without a word. Once bash has
// gone, the game is this test's to reap (a subreaper), unless bash has reaped it first.
TEST(JobControlFaults, TheWindowClosedWhileSuspendedEndsItSilently) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string errors = testing::TempDir() + "quorbalinth-hangup-errors";
    ShellSession run(shellQuoted(QUORBALINTH_BINARY) + " 2>" + shellQuoted(errors));
    ASSERT_TRUE(run.waitFor("Press enter/return to continue."));
    kill(run.game, SIGTSTP);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.waitForPrompt());
    close(run.shell.master);
    run.shell.master = -1;
    int status = -1;
    for (int i = 0; i < 2000 && status == -1 && processState(run.game) != '?'; ++i) {
        if (waitpid(run.game, &status, WNOHANG) != run.game) {
            status = -1;
            pauseMicroseconds(5000);
        }
    }
    EXPECT_TRUE(status != -1 || processState(run.game) == '?') << "still there";
    if (status != -1) {
        EXPECT_TRUE(WIFSIGNALED(status) &&
                    (WTERMSIG(status) == SIGHUP || WTERMSIG(status) == SIGTERM))
            << "status " << status;
    }
    std::ifstream file(errors);
    std::stringstream said;
    said << file.rdbuf();
    EXPECT_EQ(said.str(), "");
    std::remove(errors.c_str());
}

} // namespace
