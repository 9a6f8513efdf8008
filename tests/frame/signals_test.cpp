// Job control as shells and users combine it: stops, continues, kills and hang-ups, in
// every order and at any timing, under a real interactive bash where the shell matters.
#include "frame/text_console.h"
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
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::string_view titlePrompt = "Press enter/return to continue.";
// What every hand-back ends with: synchronized output ended, colours reset, autowrap on,
// the cursor shown.
constexpr std::string_view releaseBytes = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";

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

// SIGTSTP, as `kill -TSTP` or a parent sends it; the shell takes the terminal back.
void suspend(ShellSession& run) {
    kill(run.game, SIGTSTP);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.waitForPrompt());
}

// `kill %1` on a suspended game: bash sends SIGTERM, then SIGCONT.
void killTheSuspendedJob(ShellSession& run) {
    suspend(run);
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
    EXPECT_TRUE(run.waitFor(titlePrompt)) << "repainted: " << run.output;
    EXPECT_TRUE(run.rawMode());
    sendBytes(run.shell, "\r");
    EXPECT_TRUE(run.waitFor("instructions?")) << "keys read";
}

// The command that starts the game in the background with SIGTTOU ignored.
std::string backgroundWithTtouIgnored() {
    return "(trap '' TTOU; exec " + shellQuoted(QUORBALINTH_BINARY) + ") &";
}

// Where the game's standard error goes when a case needs to read it.
std::string errorsPath() {
    return testing::TempDir() + "quorbalinth-errors-" + std::to_string(getpid());
}

// The game started with its standard error in errorsPath().
std::string gameWithErrorsToAFile() {
    return shellQuoted(QUORBALINTH_BINARY) + " 2>" + shellQuoted(errorsPath());
}

// Closes the window. The game must die of what bash sends it (SIGHUP and SIGCONT, or,
// when bash meets the end of its input first, SIGTERM and SIGCONT, as it does to stopped
// jobs when it exits), and say nothing on its standard error. Once bash has gone, the game
// is this test's to reap (a subreaper), unless bash has reaped it first.
void expectSilentEndAfterTheWindowCloses(ShellSession& run) {
    const std::string errors = errorsPath();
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

struct ShellFault {
    const char* what;
    void (*run)(ShellSession&);
    void (*expect)(ShellSession&);
    std::string command = QUORBALINTH_BINARY; // typed at the shell
    bool startsAtTheTitle = true;
};

TEST(JobControlFaults, EachEndsAsAShellUserExpects) {
    const ShellFault cases[] = {
        {"kill %1 while suspended", killTheSuspendedJob, expectTerminated},
        {"SIGTERM while the suspend waits for a stalled link", killASuspendThatWaitsForTheLink,
         expectTerminated},
        {"the window closed while suspended", suspend, expectSilentEndAfterTheWindowCloses,
         gameWithErrorsToAFile()},
        {"SIGSTOP, bg, bg, a command, fg",
         [](ShellSession& run) { stopThenBgTwiceThenACommand(run, SIGSTOP); }, expectBackWithFg},
        {"SIGTSTP, bg, bg, a command, fg",
         [](ShellSession& run) { stopThenBgTwiceThenACommand(run, SIGTSTP); }, expectBackWithFg},
        {"started in the background with SIGTTOU ignored, a command, fg",
         [](ShellSession& run) {
             ASSERT_TRUE(run.waitForPrompt());
             ASSERT_TRUE(run.run("echo typed"));
         },
         expectBackWithFg, backgroundWithTtouIgnored(), false},
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const ShellFault& c : cases) {
        SCOPED_TRACE(c.what);
        ShellSession run(c.command);
        if (c.startsAtTheTitle) {
            ASSERT_TRUE(run.waitFor(titlePrompt));
            readQuiet(run.shell, run.output);
        }
        c.run(run);
        c.expect(run);
    }
}

// ---- Stops and continues

// Stopped by someone else (SIGSTOP), the game finds the shell's settings on the terminal
// when it is continued: in the foreground it takes the terminal again; in the background
// it touches nothing (the kernel stops it, as any program there that reaches for the
// terminal) until it is brought back.
TEST(JobControl, AStopFromOutsideThenFgOrBg) {
    ShellSession run;
    ASSERT_TRUE(run.waitFor(titlePrompt));
    kill(run.game, SIGSTOP);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.waitForPrompt());
    run.fresh();
    run.type("fg");
    EXPECT_TRUE(run.waitFor(titlePrompt)) << "repainted";
    readQuiet(run.shell, run.output);
    EXPECT_TRUE(run.rawMode());
    run.fresh();
    sendBytes(run.shell, "\r");
    EXPECT_TRUE(run.waitFor("instructions?")) << "keys read at once";

    kill(run.game, SIGSTOP);
    ASSERT_TRUE(run.waitForPrompt());
    run.fresh();
    run.type("bg");
    readQuiet(run.shell, run.output, 300);
    EXPECT_EQ(run.output.find("\x1b[?25l"), std::string::npos) << "the cursor left alone";
    EXPECT_EQ(run.output.find("instructions?"), std::string::npos) << "no repaint over the shell";

    run.fresh();
    run.type("fg");
    EXPECT_TRUE(run.waitFor("instructions?")) << "repainted in the foreground";
    readQuiet(run.shell, run.output);
    EXPECT_TRUE(run.rawMode());
}

// SIGTSTP under a shell: the terminal handed back (its settings, its modes, the cursor
// below the board) before the game stops; `fg` gives it back.
TEST(JobControl, SuspendedThenBroughtBackWithFg) {
    ShellSession run;
    ASSERT_TRUE(run.waitFor(titlePrompt));
    readQuiet(run.shell, run.output);
    run.fresh();
    kill(run.game, SIGTSTP);
    ASSERT_TRUE(run.waitFor("Stopped")) << run.output;
    EXPECT_NE(run.output.find("\x1b[21H\x1b[0m\x1b[J" + std::string(releaseBytes)),
              std::string::npos)
        << "the cursor on the row below the title's prompt, the rows from there in the "
           "terminal's own colours, then the release bytes";
    run.fresh();
    run.type("fg");
    EXPECT_TRUE(run.waitFor(titlePrompt)) << "repainted";
    readQuiet(run.shell, run.output);
    EXPECT_TRUE(run.rawMode());
}

// The game under a parent that keeps it in the foreground, as a shell would not: a shell
// takes the terminal back at a stop. Starts it and waits for its title.
struct InTheForeground {
    PtyProcess process;
    std::string output;
    pid_t game = -1;

    InTheForeground() {
        RunOptions options;
        options.ownProcessGroup = true;
        process = startInPty(options);
        game = childOf(process.pid);
        EXPECT_TRUE(readUntil(process, output, titlePrompt));
    }
    ~InTheForeground() {
        kill(game, SIGKILL);
        waitForExit(process);
    }
};

// A continue that comes right after the stop, before the game has stopped itself, is
// never lost.
TEST(JobControl, AContinueRightAfterTheStopIsNeverLost) {
    InTheForeground run;
    // The continue follows the stop by 0 to 2 ms: sooner, the kernel drops the pending stop
    // itself; in between, it lands while the game hands the terminal back.
    for (int i = 0; i < 40; ++i) {
        kill(run.game, SIGTSTP);
        pauseMicroseconds(i * 50L);
        kill(run.game, SIGCONT);
        char state = 'T';
        for (int wait = 0; wait < 200 && state == 'T'; ++wait) {
            readQuiet(run.process, run.output, 10, 10);
            state = processState(run.game);
        }
        ASSERT_NE(state, 'T') << "stopped for good after round " << i + 1;
    }
    sendBytes(run.process, "\r");
    EXPECT_TRUE(readUntil(run.process, run.output, "instructions?")) << "it reads its keys";
}

// The same, made certain: the hand-back has to wait for a terminal that does not read
// when the continue comes.
TEST(JobControl, AContinueDuringTheHandBackCancelsTheStop) {
    InTheForeground run;
    readQuiet(run.process, run.output);
    fillOutputQueue(run.process);
    kill(run.game, SIGTSTP);
    for (int i = 0; i < 2000 && !blockedInWrite(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_TRUE(blockedInWrite(run.game)) << "the hand-back waits for the terminal";
    kill(run.game, SIGCONT);
    run.output.clear();
    EXPECT_TRUE(readUntil(run.process, run.output, titlePrompt)) << "repainted";
    EXPECT_NE(processState(run.game), 'T') << "not stopped";
    sendBytes(run.process, "\r");
    EXPECT_TRUE(readUntil(run.process, run.output, "instructions?")) << "it reads its keys";
}

// Starts the console on a pipe with no room left for one more open file.
void startWithNoDescriptorToSpare() {
    int keys[2];
    if (pipe(keys) != 0) {
        _exit(2);
    }
    int highest = keys[1];
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            highest = fd;
        }
    }
    const auto limit = static_cast<rlim_t>(highest) + 1;
    const rlimit files{limit, limit};
    setrlimit(RLIMIT_NOFILE, &files);
    while (dup(keys[0]) >= 0) { // the gaps below the limit
    }
    consoleStart({.inputFd = keys[0], .outputFd = keys[1]});
}

// A continue that the game takes in while it writes (the loop's signals are let in
// there only to be recorded) must still be acted on before it sleeps: stopped from
// outside in a write that the terminal does not take, continued, and then the terminal
// reads again, the game repaints.
TEST(JobControl, AContinueTakenInDuringAWriteStillRepaints) {
    InTheForeground run;
    readQuiet(run.process, run.output);
    fillOutputQueue(run.process);
    sendBytes(run.process, "\x0c"); // a repaint, which has to wait
    for (int i = 0; i < 2000 && !blockedInWrite(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_TRUE(blockedInWrite(run.game));
    kill(run.game, SIGSTOP);
    while (processState(run.game) != 'T') {
        pauseMicroseconds(100);
    }
    kill(run.game, SIGCONT);
    run.output.clear();
    ASSERT_TRUE(readUntil(run.process, run.output, titlePrompt)) << "the frame that waited";
    run.output.erase(0, run.output.find(titlePrompt) + titlePrompt.size());
    EXPECT_TRUE(readUntil(run.process, run.output, titlePrompt)) << "and the repaint after";
}

// The one descriptor the game opens beyond those it is given: when even that does not
// fit, it says so plainly.
TEST(Descriptors, ALimitTooSmallIsSaidPlainly) {
    EXPECT_EXIT(startWithNoDescriptorToSpare(), testing::ExitedWithCode(1),
                "quorbalinth: cannot start: the limit of [0-9]+ open files");
}

// ---- The same sequences at any timing: the signals at random offsets, over many runs.
// A wrong state fails a run; a slow run is no failure.

constexpr int sweepRuns = 50;

struct RandomOffsets {
    unsigned seed = std::random_device{}();
    std::mt19937 random{seed};
    // Pauses for 0 to `maxUs` microseconds.
    void pause(long maxUs) {
        pauseMicroseconds(std::uniform_int_distribution<long>(0, maxUs)(random));
    }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(random) == 1; }
};

// Starts the game from the shell and waits for its title.
void startAtTitle(ShellSession& run, const std::string& command = QUORBALINTH_BINARY) {
    run.startGame(command);
    ASSERT_TRUE(run.waitFor(titlePrompt));
}

// Ends a run that left the game playing, and waits for the shell.
void killTheGame(ShellSession& run) {
    kill(run.game, SIGKILL);
    ASSERT_TRUE(run.gameGone());
    run.type("");
    ASSERT_TRUE(run.waitForPrompt());
}

// Runs `sequence` over and over in one shell, its offsets drawn afresh each time, until
// a run fails.
void sweep(void (*sequence)(ShellSession&, RandomOffsets&)) {
    RandomOffsets offsets;
    SCOPED_TRACE("seed " + std::to_string(offsets.seed));
    ShellSession run("");
    for (int i = 0; i < sweepRuns && !testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        sequence(run, offsets);
    }
}

TEST(JobControlSweep, KillWhileSuspending) {
    sweep([](ShellSession& run, RandomOffsets& offsets) {
        startAtTitle(run);
        kill(run.game, SIGTSTP);
        offsets.pause(3000);
        kill(run.game, SIGTERM);
        offsets.pause(3000);
        kill(run.game, SIGCONT);
        expectTerminated(run);
    });
}

TEST(JobControlSweep, KillWhileASuspendWaitsForTheLink) {
    sweep([](ShellSession& run, RandomOffsets& offsets) {
        startAtTitle(run);
        readQuiet(run.shell, run.output);
        fillOutputQueue(run.shell);
        kill(run.game, SIGTSTP);
        offsets.pause(3000);
        kill(run.game, SIGTERM);
        expectTerminated(run);
    });
}

TEST(JobControlSweep, StopThenBgTwiceACommandAndFg) {
    sweep([](ShellSession& run, RandomOffsets& offsets) {
        startAtTitle(run);
        readQuiet(run.shell, run.output, 20);
        kill(run.game, offsets.coin() ? SIGSTOP : SIGTSTP);
        ASSERT_TRUE(run.waitFor("Stopped"));
        ASSERT_TRUE(run.waitForPrompt());
        for (const char* line : {"bg", "bg", "echo typed"}) {
            run.type(line);
            offsets.pause(20000);
        }
        expectBackWithFg(run);
        killTheGame(run);
    });
}

TEST(JobControlSweep, StartedInTheBackgroundWithTtouIgnoredThenFg) {
    sweep([](ShellSession& run, RandomOffsets& offsets) {
        run.startGame(backgroundWithTtouIgnored());
        offsets.pause(20000);
        run.type("echo typed");
        offsets.pause(20000);
        expectBackWithFg(run);
        killTheGame(run);
    });
}

TEST(JobControlSweep, TheWindowClosedWhileSuspending) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    RandomOffsets offsets;
    SCOPED_TRACE("seed " + std::to_string(offsets.seed));
    for (int i = 0; i < sweepRuns && !HasFailure(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        ShellSession run(gameWithErrorsToAFile());
        ASSERT_TRUE(run.waitFor(titlePrompt));
        kill(run.game, SIGTSTP);
        offsets.pause(5000);
        expectSilentEndAfterTheWindowCloses(run);
    }
}

} // namespace
