// Job control as shells and users combine it: stops, continues, kills and hang-ups, in
// every order and at any timing, under a real interactive bash where the shell matters.
#include "frame/text_console.h"
#include "support/game_literals.h"
#include "support/pty_runner.h"
#include "support/shell_session.h"
#include "support/sweep_seed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void pauseMicroseconds(long us) {
    const timespec pause{us / 1000000, (us % 1000000) * 1000};
    nanosleep(&pause, nullptr);
}

// Whether `pid` waits for a terminal that does not read to take its output: asleep in
// write(2), or in ppoll(2) on that one descriptor (a wait for keys watches two).
bool waitsForTheTerminal(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string slots;
    std::string count;
    return (file >> number >> slots >> count) &&
           (number == SYS_write || (number == SYS_ppoll && count == "0x1"));
}

// Whether `pid` is stopped at its claim on the terminal, where the kernel stops a program
// that reaches for its terminal from the background: in the change of the foreground
// group (TIOCSPGRP) or in the read of no bytes.
bool stoppedAtItsClaim(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    std::string second;
    std::string third;
    std::ostringstream changeGroup;
    changeGroup << std::showbase << std::hex << TIOCSPGRP;
    return processState(pid) == 'T' && (file >> number >> fd >> second >> third) &&
           ((number == SYS_ioctl && second == changeGroup.str()) ||
            (number == SYS_read && third == "0x0"));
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

// Waits until the game at its title has read what its terminal sent it, the answer to
// its width probe among it: Ctrl+L, sent after the answer, draws the title again. The
// game's own hand-back waits for the answer, but a SIGSTOP from outside cannot: the
// answer would then be left to the shell, which reads it as keys of its next command.
void answerTakenIn(ShellSession& run) {
    sendBytes(run.shell, "\x0c");
    ASSERT_TRUE(run.waitFor(titlePrompt)) << "drawn again";
}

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

// The same after a SIGSTOP from outside, which no hand-back went before.
void killTheJobStoppedFromOutside(ShellSession& run) {
    kill(run.game, SIGSTOP);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.waitForPrompt());
    run.type("kill %1");
}

// The same once bg has left the game stopped again, at its claim on the terminal.
void killTheJobThatBgLeftStopped(ShellSession& run) {
    kill(run.game, SIGSTOP);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.run("bg"));
    for (int i = 0; i < 2000 && !stoppedAtItsClaim(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_TRUE(stoppedAtItsClaim(run.game));
    run.type("kill %1");
}

// A suspend over a stalled link: the hand-back waits for the terminal; then SIGTERM.
void killASuspendThatWaitsForTheLink(ShellSession& run) {
    fillOutputQueue(run.shell);
    kill(run.game, SIGTSTP);
    for (int i = 0; i < 2000 && !waitsForTheTerminal(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_TRUE(waitsForTheTerminal(run.game)) << "the hand-back waits for the terminal";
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
//
// A shell continues only a job that it has seen stop. One that stops at its claim just as
// fg looks (the game was started with `&`, or continued by bg, a moment before) is handed
// the terminal still stopped, with no continue, and the shell reports it stopped, as it
// would any program there; the user's next fg continues it. bash also misses a stop that
// comes while it prints its notices of jobs, until its next wait. Only these stops, at
// the claim, which the kernel makes in the background alone, are the shell's: any other
// stop after fg is the game's fault.
void expectBackWithFg(ShellSession& run) {
    run.fresh();
    run.type("fg");
    ASSERT_TRUE(run.waitForTaken("fg")); // what the shell said before is not the answer
    if (run.waitForFirst({titlePrompt, "Stopped", "suspended"}) > 0) {
        ASSERT_TRUE(stoppedAtItsClaim(run.game)) << "stopped after fg: " << run.output;
        ASSERT_TRUE(run.waitForPrompt());
        run.fresh();
        run.type("fg");
        EXPECT_TRUE(run.waitFor(titlePrompt)) << "repainted: " << run.output;
    }
    EXPECT_TRUE(run.rawMode());
    sendBytes(run.shell, "\r");
    EXPECT_TRUE(run.waitFor("instructions?")) << "keys read";
}

// The command that starts the game in the background with SIGTTOU ignored, where only
// SIGTTIN stops it at its claim.
std::string backgroundWithTtouIgnored() {
    return "(trap '' TTOU; exec " + gameCommand() + ") &";
}

// The command that starts the game in the background with SIGTTOU and SIGTTIN ignored,
// where nothing stops it. bash sets them (zsh's trap does not survive the exec).
std::string backgroundWhereNothingStopsIt() {
    return "bash -c " + shellQuoted("trap '' TTOU TTIN; exec " + gameCommand()) + " &";
}

// In the background where nothing stops it, the game looks at the foreground a few times
// a second, and touches nothing of the terminal's meanwhile: the shell's line goes on.
void inTheBackgroundWhereNothingStopsIt(ShellSession& run) {
    ASSERT_TRUE(run.waitForPrompt());
    ASSERT_TRUE(run.run("echo typed"));
    readQuiet(run.shell, run.output, 700, 700); // the game looks twice or more meanwhile
    EXPECT_EQ(run.output.find(titlePrompt), std::string::npos) << "drawn in the background";
    EXPECT_EQ(run.output.find("\x1b[?25l"), std::string::npos) << "the cursor hidden";
    EXPECT_NE(run.gameState(), 'T');
}

// The command that starts the game in the background with SIGTTOU blocked, which lets a
// change of the foreground group through as if it were ignored.
std::string backgroundWithTtouBlocked() {
    return "perl -MPOSIX -e " +
           shellQuoted(
               "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTTOU)); exec { $ARGV[0] } @ARGV") +
           " " + gameCommand() + " &";
}

// In the background, the game is stopped at its claim, having drawn nothing, while the
// shell's line goes on.
void expectStoppedAtItsClaim(ShellSession& run) {
    ASSERT_TRUE(run.waitForPrompt());
    ASSERT_TRUE(run.run("echo typed"));
    for (int i = 0; i < 2000 && !stoppedAtItsClaim(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    EXPECT_TRUE(stoppedAtItsClaim(run.game)) << "state " << run.gameState();
    EXPECT_EQ(run.output.find(titlePrompt), std::string::npos) << "drawn in the background";
}

// Where the game's standard error goes when a case needs to read it.
std::string errorsPath() {
    return testing::TempDir() + "quorbalinth-errors-" + std::to_string(getpid());
}

// The game started with its standard error in errorsPath().
std::string gameWithErrorsToAFile() {
    return gameCommand() + " 2>" + shellQuoted(errorsPath());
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

// A terminal that answers the width probe late, as over a slow link: `early` hands the
// game back right after the probe has gone out, and the answer comes 60 ms later.
void answerTheProbeLate(ShellSession& run, void (*early)(ShellSession&)) {
    ASSERT_TRUE(run.waitFor("\x1b[6n"));
    early(run);
    pauseMicroseconds(60000);
    sendBytes(run.shell, "\x1b[2;2R");
}

// Nothing of the game's reaches the shell: the next command runs as typed.
void expectALineOfItsOwnForTheShell(ShellSession& run) {
    ASSERT_TRUE(run.waitForPrompt());
    readQuiet(run.shell, run.output, 300);
    run.fresh();
    ASSERT_TRUE(run.run("echo after"));
    EXPECT_EQ(run.output.find("2R"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("not found"), std::string::npos) << run.output;
}

// The probe answered by the test, late.
constexpr ShellOptions answeredLate = {Shell::bash, /*answersCursorRequests=*/false};

// ---- Refusals that are no hang-up, keys typed early, one repaint a take

// The child of `parent` that runs the game, once it has started; -1 if none comes
// within 5 s.
pid_t gameAmongTheChildrenOf(pid_t parent) {
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int i = 0; i < 500; ++i) {
        std::ifstream file(children);
        for (pid_t child = 0; file >> child;) {
            std::error_code error;
            const auto exe =
                std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
            if (!error && exe == std::filesystem::path(QUORBALINTH_BINARY)) {
                return child;
            }
        }
        pauseMicroseconds(10000);
    }
    return -1;
}

// A launcher that puts the game in a process group of its own and exits: an orphaned
// group in the background, where nothing stops the game.
std::string launchedAsAnOrphan() {
    return "perl -e " +
           shellQuoted("if (fork) {select(undef, undef, undef, 0.3); exit} setpgrp; sleep 1; "
                       "exec { $ARGV[0] } @ARGV") +
           " " + gameCommand();
}

// The orphan touches nothing and goes on; only a signal ends it. Its launcher has
// exited, which made this test its reaper.
void expectTheOrphanToGoOnUntilASignal(ShellSession& run) {
    const pid_t game = gameAmongTheChildrenOf(getpid());
    ASSERT_GT(game, 0);
    run.game = game;
    ASSERT_TRUE(run.run("echo typed"));
    readQuiet(run.shell, run.output, 1000, 1000); // it looks again a few times meanwhile
    const char state = processState(game);
    EXPECT_TRUE(state == 'S' || state == 'R') << "state " << state;
    EXPECT_EQ(run.output.find(titlePrompt), std::string::npos) << "drawn in the background";
    kill(game, SIGTERM);
    EXPECT_EQ(waitWithoutReading(game, 5000), killedBy(SIGTERM));
    run.game = -1;
}

// The game in the foreground with SIGTTOU and SIGTTIN ignored, and another program that
// takes the terminal a second later for two seconds, without stopping the game, then
// gives it back.
std::string withTheTerminalTakenAwayAWhile() {
    return "(sleep 1; exec perl -MPOSIX -e " +
           shellQuoted("$SIG{TTOU} = 'IGNORE'; $game = tcgetpgrp(0); "
                       "tcsetpgrp(0, getpgrp()) or die; sleep 2; tcsetpgrp(0, $game)") +
           ") & bash -c " + shellQuoted("trap '' TTOU TTIN; exec " + gameCommand());
}

// A key typed while the other program has the terminal is refused to the game (EIO),
// which is no hang-up.
void typeWhileTheTerminalIsTakenAway(ShellSession& run) {
    run.game = gameAmongTheChildrenOf(run.shell.pid); // not the job in the background
    ASSERT_GT(run.game, 0);
    const pid_t group = getpgid(run.game);
    for (int i = 0; i < 3000 && tcgetpgrp(run.shell.master) == group; ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_NE(tcgetpgrp(run.shell.master), group) << "the other program has the terminal";
    sendBytes(run.shell, "\r");
    readQuiet(run.shell, run.output, 300, 300);
    EXPECT_NE(run.gameState(), '?') << "the game ended";
}

// The game waits, then reads the key once it has the terminal back, and plays on.
void expectTheKeyReadOnceBack(ShellSession& run) {
    EXPECT_TRUE(run.waitFor("instructions?", 5000));
    sendBytes(run.shell, "ns");
    EXPECT_TRUE(run.gameGone());
}

// A slow start: the terminal in the shell's settings for a second, which make an Enter
// a line feed.
std::string slowToStart() {
    return "bash -c " + shellQuoted("sleep 1; exec " + gameCommand());
}

void typeEnterEarly(ShellSession& run) {
    sendBytes(run.shell, "\r");
}

// The Enter typed before raw mode is the Enter the player pressed.
void expectTheEnterTaken(ShellSession& run) {
    EXPECT_TRUE(run.waitFor("instructions?")) << run.output;
}

// Stopped, in the background: waits until the kernel has stopped the game.
void waitUntilStopped(ShellSession& run) {
    ASSERT_TRUE(run.waitForPrompt());
    for (int i = 0; i < 2000 && run.gameState() != 'T'; ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_EQ(run.gameState(), 'T');
}

void stopFromOutside(ShellSession& run) {
    kill(run.game, SIGSTOP);
    ASSERT_TRUE(run.waitFor("Stopped"));
    ASSERT_TRUE(run.waitForPrompt());
}

// fg draws the title once: the continue that ends the stop is the take's own.
void expectDrawnOnceByFg(ShellSession& run) {
    run.fresh();
    run.type("fg");
    ASSERT_TRUE(run.waitFor(titlePrompt));
    readQuiet(run.shell, run.output, 500);
    EXPECT_EQ(run.output.find(titlePrompt, run.found), std::string::npos)
        << "drawn twice: " << run.output.size() << " bytes";
}

struct ShellFault {
    const char* what;
    void (*run)(ShellSession&);
    void (*expect)(ShellSession&);
    std::string command = gameCommand(); // typed at the shell
    bool startsAtTheTitle = true;
    ShellOptions shell = {};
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
        {"started in the background with SIGTTOU and SIGTTIN ignored, a command, fg",
         inTheBackgroundWhereNothingStopsIt, expectBackWithFg, backgroundWhereNothingStopsIt(),
         false},
        {"the same under zsh",
         inTheBackgroundWhereNothingStopsIt,
         expectBackWithFg,
         backgroundWhereNothingStopsIt(),
         false,
         {Shell::zsh}},
        {"SIGSTOP, then kill %1", killTheJobStoppedFromOutside, expectTerminated},
        {"the probe answered late, SIGTERM just after it",
         [](ShellSession& run) {
             answerTheProbeLate(run, [](ShellSession& late) { kill(late.game, SIGTERM); });
         },
         expectALineOfItsOwnForTheShell, gameCommand(), false, answeredLate},
        {"the probe answered late, SIGTSTP just after it",
         [](ShellSession& run) {
             answerTheProbeLate(run, [](ShellSession& late) { kill(late.game, SIGTSTP); });
         },
         expectALineOfItsOwnForTheShell, gameCommand(), false, answeredLate},
        {"the probe answered late, Enter, N and S typed ahead",
         [](ShellSession& run) {
             answerTheProbeLate(run, [](ShellSession& late) { sendBytes(late.shell, "\rns"); });
         },
         expectALineOfItsOwnForTheShell, gameCommand(), false, answeredLate},
        {"SIGSTOP, bg, then kill %1 on the game stopped again at its claim",
         killTheJobThatBgLeftStopped, expectTerminated},
        {"the probe unanswered, SIGSTOP, a line typed, then kill %1",
         [](ShellSession& run) {
             ASSERT_TRUE(run.waitFor("\x1b[6n"));
             killTheJobStoppedFromOutside(run);
         },
         expectTerminated, gameCommand(), false, answeredLate},
        {"started in the background with SIGTTOU ignored: stopped at its claim",
         expectStoppedAtItsClaim, expectBackWithFg, backgroundWithTtouIgnored(), false},
        {"started in the background with SIGTTOU blocked: stopped at its claim",
         expectStoppedAtItsClaim, expectBackWithFg, backgroundWithTtouBlocked(), false},
        {"launched as an orphan in the background: it looks, and goes on", [](ShellSession&) {},
         expectTheOrphanToGoOnUntilASignal, launchedAsAnOrphan(), false},
        {"SIGTTOU and SIGTTIN ignored, the terminal taken away a while, a key typed",
         typeWhileTheTerminalIsTakenAway, expectTheKeyReadOnceBack,
         withTheTerminalTakenAwayAWhile()},
        {"an Enter typed before raw mode", typeEnterEarly, expectTheEnterTaken, slowToStart(),
         false},
        {"started with &, then fg", waitUntilStopped, expectDrawnOnceByFg, gameCommand() + " &",
         false},
        {"suspended, then fg", suspend, expectDrawnOnceByFg},
        {"stopped from outside, then fg", stopFromOutside, expectDrawnOnceByFg},
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const ShellFault& c : cases) {
        SCOPED_TRACE(c.what);
        ShellSession run(c.command, c.shell);
        if (c.startsAtTheTitle) {
            ASSERT_TRUE(run.waitFor(titlePrompt));
            answerTakenIn(run);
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
    answerTakenIn(run);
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
        game = childToSignal(process.pid);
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
    for (int i = 0; i < 2000 && !waitsForTheTerminal(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_TRUE(waitsForTheTerminal(run.game)) << "the hand-back waits for the terminal";
    kill(run.game, SIGCONT);
    run.output.clear();
    EXPECT_TRUE(readUntil(run.process, run.output, titlePrompt)) << "repainted";
    EXPECT_NE(processState(run.game), 'T') << "not stopped";
    sendBytes(run.process, "\r");
    EXPECT_TRUE(readUntil(run.process, run.output, "instructions?")) << "it reads its keys";
}

// The soft limit on open files a test sets, below the hard one.
constexpr rlim_t softFilesLimit = 200;

// Starts the console on a pipe with no room left for one more open file under a soft limit
// below the hard one.
void startWithNoDescriptorToSpare() {
    int keys[2];
    rlimit files{};
    if (pipe(keys) != 0 || getrlimit(RLIMIT_NOFILE, &files) != 0) {
        _exit(2);
    }
    files.rlim_cur = softFilesLimit;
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
    for (int i = 0; i < 2000 && !waitsForTheTerminal(run.game); ++i) {
        pauseMicroseconds(1000);
    }
    ASSERT_TRUE(waitsForTheTerminal(run.game));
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

// The one descriptor the game keeps beyond those it is given: when even that does not
// fit, it says so plainly, with the limit that applies (the soft one).
TEST(Descriptors, ALimitTooSmallIsSaidPlainly) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max <= softFilesLimit) {
        GTEST_SKIP() << "the hard limit leaves no room below it";
    }
    EXPECT_EXIT(startWithNoDescriptorToSpare(), testing::ExitedWithCode(1),
                "quorbalinth: cannot start: the limit of " + std::to_string(softFilesLimit) +
                    " open files");
}

// ---- The same sequences at any timing: the signals at random offsets, over many runs.
// A wrong state fails a run; a slow run is no failure.

constexpr int sweepRuns = 50;

struct RandomOffsets {
    unsigned seed = sweepSeed();
    std::mt19937 random{seed};
    // Pauses for 0 to `maxUs` microseconds.
    void pause(long maxUs) {
        pauseMicroseconds(std::uniform_int_distribution<long>(0, maxUs)(random));
    }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(random) == 1; }
};

// Starts the game from the shell and waits for its title, and for its probe's answer to
// be in.
void startAtTitle(ShellSession& run, const std::string& command = gameCommand()) {
    run.startGame(command);
    ASSERT_TRUE(run.waitFor(titlePrompt));
    answerTakenIn(run);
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
void sweep(const std::function<void(ShellSession&, RandomOffsets&)>& sequence) {
    RandomOffsets offsets;
    SCOPED_TRACE(seedTrace(offsets.seed));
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

// Started in the background where only SIGTTIN stops the game, or where nothing does
// (it looks at the foreground a few times a second), a command typed, then fg.
TEST(JobControlSweep, StartedInTheBackgroundThenFg) {
    struct Start {
        const char* where;
        std::string command;
        long beforeFgUs; // at most, between the command and fg
    };
    const Start starts[] = {
        {"SIGTTOU ignored", backgroundWithTtouIgnored(), 20000},
        {"SIGTTOU and SIGTTIN ignored", backgroundWhereNothingStopsIt(), 300000},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.where);
        sweep([&start](ShellSession& run, RandomOffsets& offsets) {
            run.startGame(start.command);
            offsets.pause(20000);
            run.type("echo typed");
            offsets.pause(start.beforeFgUs);
            expectBackWithFg(run);
            killTheGame(run);
        });
    }
}

TEST(JobControlSweep, TheWindowClosedWhileSuspending) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    RandomOffsets offsets;
    SCOPED_TRACE(seedTrace(offsets.seed));
    for (int i = 0; i < sweepRuns && !HasFailure(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        ShellSession run(gameWithErrorsToAFile());
        ASSERT_TRUE(run.waitFor(titlePrompt));
        kill(run.game, SIGTSTP);
        offsets.pause(5000);
        expectSilentEndAfterTheWindowCloses(run);
    }
}

// Stops `game` (traced) at its next entry to a read of its standard input; false if it
// makes none within a thousand system calls.
bool stopAtTheReadOfItsKeys(pid_t game) {
    for (int calls = 0; calls < 1000; ++calls) {
        int status = 0;
        if (ptrace(PTRACE_SYSCALL, game, nullptr, nullptr) != 0 ||
            waitpid(game, &status, __WALL) != game || !WIFSTOPPED(status)) {
            return false;
        }
        __ptrace_syscall_info info{};
        if (WSTOPSIG(status) == (SIGTRAP | 0x80) &&
            ptrace(PTRACE_GET_SYSCALL_INFO, game, sizeof info, &info) > 0 &&
            info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_read &&
            info.entry.args[0] == 0) {
            return true;
        }
    }
    return false;
}

// A stop and continue that fall between the wait that finds a key and the read of it (a
// SIGSTOP, the shell's line mode put back, fg) leave the read to the shell's settings,
// where it would wait for a whole line. The game is held at the very entry to that read
// while the terminal gets the shell's settings and the continue comes: it must take the
// terminal again at once, not wait for a line.
TEST(JobControl, AContinueJustBeforeTheReadOfAKeyIsActedOn) {
    InTheForeground run;
    readQuiet(run.process, run.output);
    if (ptrace(PTRACE_SEIZE, run.game, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
        GTEST_SKIP() << "this system lets no test trace its own children (Yama)";
    }
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, run.game, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run.game, &status, __WALL), run.game);
    sendBytes(run.process, "x"); // wakes the wait
    ASSERT_TRUE(stopAtTheReadOfItsKeys(run.game));
    EXPECT_EQ(unreadInput(run.process), "x"); // the shell has read it meanwhile
    tcsetattr(run.process.master, TCSANOW, &run.process.before);
    kill(run.game, SIGCONT);
    ASSERT_EQ(ptrace(PTRACE_DETACH, run.game, nullptr, nullptr), 0);
    run.output.clear();
    EXPECT_TRUE(readUntil(run.process, run.output, titlePrompt, 3000)) << "repainted";
    EXPECT_FALSE(sameTermios(currentTermios(run.process), run.process.before)) << "raw again";
    sendBytes(run.process, "\r");
    EXPECT_TRUE(readUntil(run.process, run.output, "instructions?")) << "it reads its keys";
}

} // namespace
