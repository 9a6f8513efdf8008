// The game in a real pseudo-terminal and behind pipes: the terminal is always handed
// back as it was found, and output that is not a terminal is plain text.
#include "support/game_literals.h"
#include "support/game_session.h"
#include "support/pty_runner.h"
#include "support/vterm_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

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

Started startAtTitle(const RunOptions& options = {}) {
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

TEST(Terminal, SurrenderAndEverySignalFromOutsideHandTheTerminalBackWhole) {
    Started surrendered = startAtTitle();
    sendBytes(surrendered.process, "\rns");
    readQuiet(surrendered.process, surrendered.output);
    ASSERT_EQ(waitForExit(surrendered.process), 0);
    EXPECT_TRUE(surrendered.output.ends_with(releaseBytes));

    // Every signal whose default action ends the process, SIGKILL aside.
    for (int signal :
         {SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGSEGV,  SIGABRT,      SIGBUS,  SIGFPE,
          SIGILL,    SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,  SIGXFSZ,      SIGPROF, SIGPWR,
          SIGVTALRM, SIGSYS,  SIGTRAP, SIGIO,   SIGRTMIN, SIGRTMIN + 1, SIGRTMAX}) {
        Started game = startAtTitle();
        kill(game.process.pid, signal);
        readQuiet(game.process, game.output);
        const int status = waitForExit(game.process);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "signal " << signal << " status " << status;
        EXPECT_TRUE(sameTermios(currentTermios(game.process), game.process.before))
            << "signal " << signal;
        EXPECT_TRUE(game.output.ends_with(releaseBytes)) << "signal " << signal;
        closeTerminal(game.process);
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

// Continued after a stop from outside, the game takes the terminal again (its settings
// are its own still: nobody changed them) and repaints; the end still restores the
// settings from before the start, not the raw ones it found.
TEST(Terminal, ContinuedAfterAStopFromOutsideRepaints) {
    Started game = startAtTitle();
    kill(game.process.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(game.process.pid, &status, WUNTRACED), game.process.pid);
    game.output.clear();
    kill(game.process.pid, SIGCONT);
    EXPECT_TRUE(readUntil(game.process, game.output, titlePrompt));
    sendBytes(game.process, "\rns");
    readQuiet(game.process, game.output);
    EXPECT_EQ(waitForExit(game.process), exitedWith(0));
    EXPECT_TRUE(sameTermios(currentTermios(game.process), game.process.before));
}

// The bytes waiting in the pipe whose write end is `fd`: nobody has read them.
int bytesInPipe(int fd) {
    int bytes = -1;
    ioctl(fd, FIONREAD, &bytes);
    return bytes;
}

// A window too small for the board shows a notice, wrapped at its width, until it grows.
// Keys typed there meanwhile were typed blind: they play nothing, and Ctrl+L still draws
// the notice again. Keys piped in wait in their pipe until the board can be seen, and
// then play, the end of the input last.
TEST(Terminal, SmallWindowShowsANoticeUntilItGrows) {
    struct Case {
        const char* name;
        bool piped;
        std::string keys;  // sent while the notice shows
        const char* grown; // the fixture that the grown window shows
    };
    const Case cases[] = {
        {"nothing typed", false, "", "title"},
        {"Enter, N, M and 1234 typed", false, "\rnm1234", "title"},
        {"Enter, N, M and 1234 piped in", true, "\rnm1234", "scored_turn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.rows = 20;
        options.columns = 40;
        options.fakeTime = frozenClock;
        options.pipedInput = c.piped;
        PtyProcess process = startInPty(options);
        std::string output;
        EXPECT_TRUE(readUntil(process, output, "columns by 24 rows."));
        readQuiet(process, output);
        Emulator terminal(options.rows, options.columns);
        terminal.feed(output);
        const ScreenShot notice = terminal.screen();
        // The notice wrapped at the window's width, nothing else on the screen.
        const std::vector<std::string> lines = {"Please make this window at least 80",
                                                "columns by 24 rows."};
        for (std::size_t row = 0; row < notice.text.size(); ++row) {
            std::string line = row < lines.size() ? lines[row] : "";
            line.resize(static_cast<std::size_t>(options.columns), ' ');
            EXPECT_EQ(notice.text[row], line) << "row " << row + 1;
        }
        if (!c.keys.empty()) {
            // The notice drawn again, on a Ctrl+L typed after the keys, or on a resize
            // signal that wakes the game with the keys in its pipe.
            sendKeys(process, c.keys);
            if (c.piped) {
                kill(process.pid, SIGWINCH);
            } else {
                sendBytes(process, "\x0c");
            }
            output.clear();
            EXPECT_TRUE(readUntil(process, output, "columns by 24 rows.")) << "drawn again";
            terminal.feed(output);
        }
        if (c.piped) {
            EXPECT_EQ(bytesInPipe(process.keys), static_cast<int>(c.keys.size())) << "unread";
            close(process.keys);
            process.keys = -1;
        }
        resizePty(process, 25, 80);
        kill(process.pid, SIGWINCH);
        terminal.resize(25, 80);
        output.clear();
        EXPECT_TRUE(readUntil(process, output, c.piped ? releaseBytes : titlePrompt));
        readQuiet(process, output);
        terminal.feed(output);
        // Below the board's 22 rows, an end leaves the terminal's own colours.
        EXPECT_TRUE(sameScreen(topRows(loadFixture(c.grown), 22), topRows(terminal.screen(), 22)));
        if (!c.piped) {
            kill(process.pid, SIGTERM);
        }
        EXPECT_EQ(waitForExit(process), c.piped ? exitedWith(0) : killedBy(SIGTERM));
        closeTerminal(process);
    }
}

// ---- Faults at the edges: signals at awkward moments, and I/O that fails

// How a run ended and what it left behind.
struct Ending {
    int status = -1;    // wait status; -1: it did not end
    std::string output; // what reached the terminal, standard error included
    bool settingsBack = true;
    std::string unread; // keys left in the terminal's input queue
};

// Waits for the end without reading the terminal first, then takes in what it holds.
Ending endOf(Started& game, int status) {
    Ending ending;
    ending.status = status;
    readQuiet(game.process, game.output, 50, 2000);
    ending.output = game.output;
    ending.settingsBack = sameTermios(currentTermios(game.process), game.process.before);
    ending.unread = unreadInput(game.process);
    waitForExit(game.process, 100);
    closeTerminal(game.process);
    return ending;
}

// Writes `byte` to `fd` over and over for `ms`, as fast as it is taken, or until `stop`.
void flood(int fd, char byte, int ms, const std::atomic<bool>& stop = false) {
    const std::string bytes(4096, byte);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until && !stop) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 10) == 1 && write(fd, bytes.data(), bytes.size()) < 0 &&
            errno != EAGAIN) {
            return;
        }
    }
}

// Floods `input` with keys, sends SIGTERM to `pid` in the middle of it, and keeps the
// flood going until the game has ended; its wait status.
int termDuringAFlood(pid_t pid, int input) {
    flood(input, 'x', 300);
    kill(pid, SIGTERM);
    std::atomic<bool> ended = false;
    std::thread keepGoing([input, &ended] { flood(input, 'x', 5000, ended); });
    const int status = waitWithoutReading(pid, 5000);
    ended = true;
    keepGoing.join();
    return status;
}

// The input never pauses: `yes x | quorbalinth`.
Ending termBehindABusyPipe() {
    PipedProcess game = startWithPipes({});
    const int status = termDuringAFlood(game.pid, game.input);
    close(game.input);
    close(game.output);
    return {status, "", true, ""};
}

// A long paste into the terminal.
Ending termDuringAPaste() {
    Started game = startAtTitle();
    const int master = game.process.master;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const int status = termDuringAFlood(game.process.pid, master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) & ~O_NONBLOCK);
    Ending ending = endOf(game, status);
    ending.unread.clear(); // the paste goes on after the end: the rest is the shell's
    return ending;
}

// The terminal stops reading (a stalled link): each SIGWINCH asks for the whole screen,
// until the terminal's buffer is full and the game waits in write.
Ending termWhileTheTerminalStalls(const RunOptions& options = {}) {
    Started game = startAtTitle(options);
    for (int i = 0; i < 300; ++i) {
        kill(game.process.pid, SIGWINCH);
        poll(nullptr, 0, 1);
    }
    kill(game.process.pid, SIGTERM);
    return endOf(game, waitWithoutReading(game.process.pid, 5000));
}

// The reader of the output pipe pauses: every command key is echoed.
Ending termWhileTheOutputPipeStalls() {
    PipedProcess game = startWithPipes({});
    const std::string keys = "\rn" + std::string(100000, 'q');
    std::thread typing([&game, &keys] {
        for (std::size_t sent = 0; sent < keys.size();) {
            pollfd ready{game.input, POLLOUT, 0};
            if (poll(&ready, 1, 1000) != 1) {
                return; // the game has stopped reading: it waits in write
            }
            const ssize_t n = write(game.input, keys.data() + sent, keys.size() - sent);
            if (n <= 0 && errno != EAGAIN) {
                return;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    });
    poll(nullptr, 0, 500);
    kill(game.pid, SIGTERM);
    const int status = waitWithoutReading(game.pid, 5000);
    typing.join();
    close(game.input);
    close(game.output);
    return {status, "", true, ""};
}

// Keys typed while the game could not read them, then a crash.
Ending crashWithKeysTypedAhead() {
    Started game = startAtTitle();
    kill(game.process.pid, SIGSTOP);
    waitpid(game.process.pid, nullptr, WUNTRACED);
    sendBytes(game.process, "echo typed-ahead\r");
    kill(game.process.pid, SIGSEGV);
    kill(game.process.pid, SIGCONT);
    return endOf(game, waitWithoutReading(game.process.pid, 5000));
}

// Standard input or output from or to `path` ("-": closed), the rest the terminal.
RunOptions redirected(std::string inputPath, std::string outputPath) {
    RunOptions options;
    options.inputPath = std::move(inputPath);
    options.outputPath = std::move(outputPath);
    return options;
}

// Started with the output redirected or closed, or the input unreadable; the keyboard and
// standard error stay the terminal.
Ending runRedirected(const RunOptions& options) {
    Started game{startInPty(options), {}};
    readQuiet(game.process, game.output, 200, 5000);
    return endOf(game, waitWithoutReading(game.process.pid, 5000));
}

// The terminal window closes.
Ending terminalHangsUp(const RunOptions& options = {}) {
    Started game = startAtTitle(options);
    close(game.process.master);
    game.process.master = -1;
    return {waitWithoutReading(game.process.pid, 5000), "", true, ""};
}

// The reader of the output goes away, and a key asks for more output.
Ending outputPipeClosed(const RunOptions& options = {}) {
    PipedProcess game = startWithPipes(options);
    std::string output;
    char buffer[4096];
    while (output.find(titlePrompt) == std::string::npos) {
        const ssize_t n = read(game.output, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(game.output);
    [[maybe_unused]] const ssize_t sent = write(game.input, "\r", 1);
    const int status = waitWithoutReading(game.pid, 5000);
    close(game.input);
    return {status, "", true, ""};
}

// Started with `signal` ignored, as nohup does for SIGHUP: it stays ignored.
Ending ignoredAtStart(int signal) {
    RunOptions options;
    options.ignoredSignals = {signal};
    Started game = startAtTitle(options);
    readQuiet(game.process, game.output);
    const std::size_t before = game.output.size();
    kill(game.process.pid, signal);
    readQuiet(game.process, game.output, 200);
    EXPECT_EQ(game.output.size(), before) << "nothing written, signal " << signal;
    EXPECT_NE(processState(game.process.pid), 'T') << "not stopped, signal " << signal;
    sendBytes(game.process, "\r"); // the next screen shows the signal did nothing
    EXPECT_TRUE(readUntil(game.process, game.output, "instructions?")) << "signal " << signal;
    kill(game.process.pid, SIGTERM);
    return endOf(game, waitWithoutReading(game.process.pid, 5000));
}

Ending hangUpIgnored() {
    return ignoredAtStart(SIGHUP);
}
Ending interruptIgnored() {
    return ignoredAtStart(SIGINT);
}
Ending stopIgnored() {
    return ignoredAtStart(SIGTSTP);
}

RunOptions ignoring(int signal) {
    RunOptions options;
    options.ignoredSignals = {signal};
    return options;
}

// The flags of `pid`'s open file behind descriptor `fd`, from /proc; -1 if unknown.
long openFileFlags(pid_t pid, int fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string field;
    while (info >> field) {
        if (field == "flags:") {
            std::string octal;
            info >> octal;
            return std::stol(octal, nullptr, 8);
        }
    }
    return -1;
}

// A terminal left non-blocking by an earlier program falls behind: repaints pile up while
// it does not read for a second. The game waits for it, and plays on to a surrender.
Ending aNonBlockingTerminalFallsBehind() {
    RunOptions options;
    options.outputNonBlocking = true;
    Started game = startAtTitle(options);
    for (int i = 0; i < 300; ++i) {
        kill(game.process.pid, SIGWINCH);
        poll(nullptr, 0, 1);
    }
    poll(nullptr, 0, 1000);
    EXPECT_TRUE(openFileFlags(game.process.pid, 1) & O_NONBLOCK) << "the shared flag untouched";
    sendBytes(game.process, "\rns");
    readQuiet(game.process, game.output, 300);
    return endOf(game, waitWithoutReading(game.process.pid, 5000));
}

// Standard output a pipe left non-blocking, whose reader pauses for a second while the
// game writes a long transcript.
Ending aNonBlockingPipeWhoseReaderPauses() {
    RunOptions options;
    options.outputNonBlocking = true;
    PipedProcess game = startWithPipes(options);
    const std::string keys = "\rn" + std::string(20000, 'q') + "s";
    std::thread typing([&game, &keys] {
        for (std::size_t sent = 0; sent < keys.size();) {
            pollfd ready{game.input, POLLOUT, 0};
            poll(&ready, 1, 1000);
            const ssize_t n = write(game.input, keys.data() + sent, keys.size() - sent);
            if (n <= 0 && errno != EAGAIN) {
                return;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    });
    poll(nullptr, 0, 1000);
    std::string transcript;
    char buffer[65536];
    pollfd readable{game.output, POLLIN, 0};
    for (ssize_t n = 1; n > 0 && poll(&readable, 1, 10000) == 1;) {
        n = read(game.output, buffer, sizeof buffer);
        transcript.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    const int status = waitWithoutReading(game.pid, 5000);
    typing.join();
    close(game.input);
    close(game.output);
    std::size_t echoes = 0;
    for (std::size_t at = transcript.find("q\r\n"); at != std::string::npos;
         at = transcript.find("q\r\n", at + 1)) {
        ++echoes;
    }
    EXPECT_EQ(echoes, 20000u) << "every key's echo written";
    return {status, "", true, ""};
}

struct FaultCase {
    const char* fault;
    Ending (*run)();
    int status; // the wait status it must end with
    std::string_view message;
    bool released; // the terminal's output ends with the release bytes
};

TEST(TerminalFaults, EachEndsAsTheProgramsOfTheSystemDo) {
    const FaultCase cases[] = {
        {"SIGTERM behind a pipe that never pauses", termBehindABusyPipe, killedBy(SIGTERM), "",
         false},
        {"SIGTERM during a long paste", termDuringAPaste, killedBy(SIGTERM), "", true},
        {"SIGTERM while a terminal left non-blocking does not read",
         [] {
             RunOptions options;
             options.outputNonBlocking = true;
             return termWhileTheTerminalStalls(options);
         },
         killedBy(SIGTERM), "", false},
        {"SIGTERM while the terminal does not read", [] { return termWhileTheTerminalStalls(); },
         killedBy(SIGTERM), "", false},
        {"SIGTERM while the output pipe does not read", termWhileTheOutputPipeStalls,
         killedBy(SIGTERM), "", false},
        {"a crash with keys typed ahead", crashWithKeysTypedAhead, killedBy(SIGSEGV), "", true},
        {"output to a full device", [] { return runRedirected(redirected("", "/dev/full")); },
         exitedWith(1), "quorbalinth: cannot write the screen: No space left on device\r\n", false},
        {"output closed", [] { return runRedirected(redirected("", "-")); }, exitedWith(1),
         "quorbalinth: cannot write the screen: Bad file descriptor\r\n", false},
        {"output past the file-size limit",
         [] {
             const std::string file =
                 testing::TempDir() + "quorbalinth-limited-" + std::to_string(getpid());
             RunOptions options = redirected("", file);
             options.fileSizeLimit = 1;
             Ending ending = runRedirected(options);
             std::remove(file.c_str());
             return ending;
         },
         exitedWith(1), "quorbalinth: cannot write the screen: File too large\r\n", false},
        {"input from a directory", [] { return runRedirected(redirected("/", "")); }, exitedWith(1),
         "quorbalinth: cannot read the keys: Is a directory\r\n", true},
        {"--help to a full device",
         [] {
             RunOptions options = redirected("", "/dev/full");
             options.arguments = {"--help"};
             return runRedirected(options);
         },
         exitedWith(1), "quorbalinth: cannot write the help: No space left on device\r\n", false},
        {"the terminal hangs up", [] { return terminalHangsUp(); }, killedBy(SIGHUP), "", false},
        {"the output pipe's reader goes away", [] { return outputPipeClosed(); }, killedBy(SIGPIPE),
         "", false},
        {"SIGHUP ignored at start, then SIGTERM", hangUpIgnored, killedBy(SIGTERM), "", true},
        {"a terminal left non-blocking falls behind", aNonBlockingTerminalFallsBehind,
         exitedWith(0), "", true},
        {"a pipe left non-blocking, its reader pausing", aNonBlockingPipeWhoseReaderPauses,
         exitedWith(0), "", false},
        {"a limit of four open files",
         [] {
             RunOptions options;
             options.openFilesLimit = 4;
             // The leak checker of a sanitizer build opens files of its own at the end.
             options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
             Started game = startAtTitle(options);
             sendBytes(game.process, "\rns");
             readQuiet(game.process, game.output);
             return endOf(game, waitWithoutReading(game.process.pid, 5000));
         },
         exitedWith(0), "", true},
        {"SIGINT ignored at start, then SIGTERM", interruptIgnored, killedBy(SIGTERM), "", true},
        {"SIGTSTP ignored at start, then SIGTERM", stopIgnored, killedBy(SIGTERM), "", true},
        {"the terminal hangs up, SIGHUP ignored at start",
         [] { return terminalHangsUp(ignoring(SIGHUP)); }, exitedWith(1), "", false},
        {"the output pipe's reader goes away, SIGPIPE ignored at start",
         [] { return outputPipeClosed(ignoring(SIGPIPE)); }, exitedWith(1), "", false},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        const Ending ending = c.run();
        EXPECT_EQ(ending.status, c.status);
        EXPECT_TRUE(ending.settingsBack);
        EXPECT_EQ(ending.unread, "");
        if (!c.message.empty()) {
            EXPECT_TRUE(ending.output.ends_with(c.message)) << ending.output;
        }
        if (c.released) {
            EXPECT_NE(ending.output.find(releaseBytes), std::string::npos);
        }
    }
}

// The keys from the terminal, the screen sent elsewhere: to another terminal, which is
// drawn on and handed back, but never asked anything (its answer would go to its own
// shell); or to a file, which gets the plain stream and no byte of a terminal's.
TEST(Terminal, AScreenElsewhereGetsWhatSuitsIt) {
    int screenMaster = -1;
    int screenSlave = -1;
    ASSERT_EQ(openpty(&screenMaster, &screenSlave, nullptr, nullptr, nullptr), 0);
    const std::string file = testing::TempDir() + "quorbalinth-screen-" + std::to_string(getpid());
    for (const std::string& place : {std::string(ptsname(screenMaster)), file}) {
        SCOPED_TRACE(place);
        const bool terminal = place != file;
        PtyProcess game = startInPty(redirected("", place));
        std::string screen;
        if (terminal) {
            PtyProcess other{-1, screenMaster, -1, {}, /*answersCursorRequests=*/false};
            EXPECT_TRUE(readUntil(other, screen, titlePrompt)) << screen;
            sendBytes(game, "\rns");
            EXPECT_TRUE(readUntil(other, screen, releaseBytes)) << "handed back";
        } else {
            for (int i = 0; i < 500 && screen.find(titlePrompt) == std::string::npos; ++i) {
                poll(nullptr, 0, 10);
                std::ifstream written(file);
                screen.assign(std::istreambuf_iterator<char>(written), {});
            }
            EXPECT_NE(screen.find(titlePrompt), std::string::npos);
            sendBytes(game, "\rns");
        }
        EXPECT_EQ(waitForExit(game), exitedWith(0));
        if (!terminal) {
            std::ifstream written(file);
            screen.assign(std::istreambuf_iterator<char>(written), {});
            EXPECT_EQ(screen.find('\x1b'), std::string::npos) << "a terminal's bytes in a file";
        }
        EXPECT_EQ(screen.find("\x1b[6n"), std::string::npos) << "asked where nobody reads";
    }
    close(screenSlave);
    close(screenMaster);
    std::remove(file.c_str());
}

TEST(Pipes, PlainTextWithCarriageReturnLineEnds) {
    const PipeResult result = runWithPipes({}, "\rns");
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "no escape byte";
    EXPECT_NE(result.output.find(std::string(titlePrompt) + "\r\n"), std::string::npos);
    EXPECT_NE(result.output.find("\u2554\u2550"), std::string::npos) << "frames in UTF-8";
    for (std::size_t at = result.output.find('\n'); at != std::string::npos;
         at = result.output.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && result.output[at - 1] == '\r') << "bare line feed at " << at;
    }
}

// At every wait: the title, the question, the page, the command prompt, the guess field,
// after a won game and after a lost one.
TEST(Pipes, EndOfInputEndsWithStatusZero) {
    RunOptions frozen;
    frozen.fakeTime = frozenClock;
    std::string lost = "\rn";
    for (int turn = 0; turn < 15; ++turn) {
        lost += "m0000";
    }
    for (const std::string input : {"", "\r", "\ry", "\rn", "\rnm12", "\rnm4881", lost.c_str()}) {
        const PipeResult result = runWithPipes(frozen, input);
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << "input '" << input << "' status " << result.status;
    }
}

} // namespace
