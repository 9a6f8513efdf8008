#include "support/pty_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <semaphore.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string faketimeLibrary() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/faketime/libfaketime.so.1"}) {
        // The first readable path wins, so one list serves both architectures and the plain
        // folder.
        if (access(path, R_OK) == 0) {
            return path;
        }
    }
    throw std::runtime_error("libfaketime not found: install the faketime package");
}

// Puts `path` on descriptor `fd` ("-": closes it); false if it cannot be opened.
bool redirect(int fd, const std::string& path, int flags) {
    if (path == "-") {
        close(fd);
        return true;
    }
    // The mode counts only when `flags` hold O_CREAT, as they do for standard output.
    const int opened = open(path.c_str(), flags, 0644);
    if (opened < 0) {
        return false;
    }
    dup2(opened, fd);
    close(opened);
    return true;
}

// Runs in the child, after fork: the environment of a player's terminal, then the game.
[[noreturn]] void execGame(const RunOptions& options) {
    if ((!options.inputPath.empty() && !redirect(0, options.inputPath, O_RDONLY)) ||
        (!options.outputPath.empty() &&
         !redirect(1, options.outputPath, O_WRONLY | O_CREAT | O_TRUNC))) {
        _exit(126);
    }
    // As a terminal window starts its shell: the standard descriptors alone, every signal
    // in its default action and let in, whatever the test runner has (it ignores SIGPIPE;
    // a background job, SIGINT).
    close_range(STDERR_FILENO + 1, ~0U, 0);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : options.ignoredSignals) {
        ::signal(signal, SIG_IGN);
    }
    if (options.outputNonBlocking) {
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    if (options.openFilesLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.openFilesLimit),
                           static_cast<rlim_t>(options.openFilesLimit)};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                           static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    setenv("TERM", options.term.c_str(), 1);
    // The terminal's description from the system's database, whatever the tester's is.
    unsetenv("TERMINFO");
    unsetenv("TERMINFO_DIRS");
    setenv("LANG", "C.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    if (!options.fakeTime.empty()) {
        setenv("LD_PRELOAD", faketimeLibrary().c_str(), 1);
        setenv("FAKETIME", options.fakeTime.c_str(), 1);
        setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
        // The sanitizer runtime would refuse a preloaded library ahead of it. Its
        // allocator also reads the clock when it first maps a size class, which can
        // re-enter libfaketime while that initialises (and hang it); without periodic
        // release to the OS that read is never made.
        std::string asan = "verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1";
        if (const char* old = getenv("ASAN_OPTIONS")) {
            asan = std::string(old) + ":" + asan;
        }
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    for (const auto& [name, value] : options.environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.binary.c_str()));
    for (const std::string& argument : options.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Goes on after a short write with the part not yet taken, and repeats a write that a signal
// interrupted. On another error it gives up silently, so a caller sees the loss only in what the
// game does.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// libfaketime keeps a semaphore and a shared memory object named after the process,
// and removes them only when that process exits normally; a killed game leaves them.
void removeFaketimeObjects(pid_t pid) {
    const std::string suffix = std::to_string(pid);
    sem_unlink(("/faketime_sem_" + suffix).c_str());
    shm_unlink(("/faketime_shm_" + suffix).c_str());
}

// Reads what is there within `timeoutMs`; -1 when the terminal or pipe is closed.
int readSome(int fd, std::string& sink, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    // A timeout and an interrupted poll both count as nothing read.
    if (ready <= 0) {
        return 0;
    }
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A pipe at its end reads 0, while on Linux a pseudo-terminal whose other side is closed fails
    // with EIO. Both become -1; only an interrupted read stays 0.
    if (n <= 0) {
        return (n < 0 && errno == EINTR) ? 0 : -1;
    }
    sink.append(buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

// The answer of a terminal whose cursor stands one cell after the line character that
// the game writes at row 2, column 1 before it asks.
constexpr std::string_view cursorRequest = "\x1b[6n";
constexpr std::string_view cursorAnswer = "\x1b[2;2R";

// Reads from the terminal, as readSome does, answering the cursor requests among what
// came (the terminal's part of the conversation).
int readTerminal(const PtyProcess& process, std::string& sink, int timeoutMs) {
    const std::size_t from =
        sink.size() >= cursorRequest.size() - 1 ? sink.size() - (cursorRequest.size() - 1) : 0;
    const int n = readSome(process.master, sink, timeoutMs);
    if (n > 0 && process.answersCursorRequests) {
        for (std::size_t at = sink.find(cursorRequest, from); at != std::string::npos;
             at = sink.find(cursorRequest, at + 1)) {
            writeAll(process.master, cursorAnswer);
        }
    }
    return n;
}

// The parent of ownProcessGroup: starts the game in a process group of its own, gives it
// the terminal, and ends as it ends.
[[noreturn]] void runInOwnGroup(const RunOptions& options) {
    const pid_t game = fork();
    if (game == 0) {
        // The child moves itself, so its group exists before tcsetpgrp names it.
        setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN); // a group not yet in the foreground may take it
        tcsetpgrp(0, getpgrp());
        ::signal(SIGTTOU, SIG_DFL);
        execGame(options);
    }
    int status = 0;
    // Without WUNTRACED a stop is not reported, so a stopped game keeps this parent waiting until
    // it is continued and ends, or is killed.
    while (waitpid(game, &status, 0) == game && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    // A signal is turned into a code as a shell does it: SIGKILL, 9, gives 128 + 9 = 137. The test
    // therefore sees exitedWith(137) here, not killedBy(9).
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

} // namespace

PtyProcess startInPty(const RunOptions& options) {
    PtyProcess process;
    process.answersCursorRequests = options.answersCursorRequests;
    int slave = -1;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (openpty(&process.master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    tcgetattr(slave, &process.before);
    int keys[2] = {-1, -1};
    if (options.pipedInput && pipe(keys) != 0) {
        throw std::runtime_error("pipe failed");
    }
    process.pid = fork();
    if (process.pid == 0) {
        close(process.master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(options.pipedInput ? keys[0] : slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        for (int fd : {slave, keys[0], keys[1]}) {
            if (fd > 2) {
                close(fd);
            }
        }
        if (options.ownProcessGroup) {
            runInOwnGroup(options);
        }
        execGame(options);
    }
    close(slave);
    if (options.pipedInput) {
        close(keys[0]);
        process.keys = keys[1];
    }
    return process;
}

void sendBytes(const PtyProcess& process, std::string_view bytes) {
    writeAll(process.master, bytes);
}

void sendKeys(const PtyProcess& process, std::string_view bytes) {
    writeAll(process.keys >= 0 ? process.keys : process.master, bytes);
}

bool readQuiet(const PtyProcess& process, std::string& sink, int quietMs, int limitMs) {
    const auto start = Clock::now();
    while (msSince(start) < limitMs) {
        const int n = readTerminal(process, sink, quietMs);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
    }
    return true;
}

bool readUntil(const PtyProcess& process, std::string& sink, std::string_view text, int limitMs) {
    const auto start = Clock::now();
    while (sink.find(text) == std::string::npos) {
        const int left = limitMs - msSince(start);
        if (left <= 0 || readTerminal(process, sink, left) < 0) {
            return sink.find(text) != std::string::npos;
        }
    }
    return true;
}

int waitForExit(PtyProcess& process, int limitMs) {
    const auto start = Clock::now();
    int status = -1;
    std::string discard;
    while (waitpid(process.pid, &status, WNOHANG) == 0) {
        if (msSince(start) > limitMs) {
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            break;
        }
        readTerminal(process, discard, 10); // keep the game from blocking on output
    }
    removeFaketimeObjects(process.pid);
    if (process.keys >= 0) {
        close(process.keys);
        process.keys = -1;
    }
    return status;
}

void closeTerminal(PtyProcess& process) {
    for (int* fd : {&process.master, &process.keys}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// The kernel sends SIGWINCH to the terminal's foreground process group when the size changes.
void resizePty(const PtyProcess& process, int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(process.master, TIOCSWINSZ, &size);
}

// On Linux, asking the master gives the settings of the terminal side, which the game changes.
termios currentTermios(const PtyProcess& process) {
    termios now{};
    tcgetattr(process.master, &now);
    return now;
}

// Opens the terminal side again by name; O_NOCTTY keeps it from becoming the test runner's
// controlling terminal. The bytes returned are taken from the queue, so a second call does not see
// them again.
std::string unreadInput(const PtyProcess& process) {
    std::string unread;
    const char* name = ptsname(process.master);
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (slave < 0) {
        return "(the terminal cannot be opened)";
    }
    // In canonical mode only whole lines can be read; look at the queue as it is.
    termios settings{};
    tcgetattr(slave, &settings);
    termios raw = settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    // With both at 0, read returns at once with what is queued, or 0 when there is nothing, which
    // ends the loop.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &raw);
    char buffer[256];
    for (ssize_t n; (n = read(slave, buffer, sizeof buffer)) > 0;) {
        unread.append(buffer, static_cast<std::size_t>(n));
    }
    // The settings belong to the terminal, not to this descriptor, so they have to be put back for
    // the game or shell using it.
    tcsetattr(slave, TCSANOW, &settings);
    close(slave);
    return unread;
}

char processState(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr) {
        return '?';
    }
    char state = '?';
    // pid (comm) state: the name may hold spaces and parentheses, so look after the last ')'.
    char line[512] = {};
    if (std::fgets(line, sizeof line, file) != nullptr) {
        // For "42 (a) b) S 1" the last ')' is followed by a space and then 'S', so close[2] is the
        // state.
        if (const char* close = std::strrchr(line, ')'); close != nullptr && close[1] == ' ') {
            state = close[2];
        }
    }
    std::fclose(file);
    return state;
}

long voluntarySwitches(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (file == nullptr) {
        return -1;
    }
    constexpr std::string_view field = "voluntary_ctxt_switches:";
    long switches = -1;
    char line[256] = {};
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // The match must be at the start of the line: "nonvoluntary_ctxt_switches:" contains the
        // same text. strtol then skips the blank before the number.
        if (std::string_view(line).starts_with(field)) {
            switches = std::strtol(line + field.size(), nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return switches;
}

PtyProcess startShell(const ShellOptions& shell) {
    RunOptions options;
    if (shell.shell == Shell::zsh) {
        options.binary = "/usr/bin/zsh";
        options.arguments = {"-f", "-i"};
    } else {
        options.binary = "/bin/bash";
        options.arguments = {"--norc", "--noprofile", "-i"};
    }
    options.environment = {{"PS1", "$ "}};
    options.answersCursorRequests = shell.answersCursorRequests;
    return startInPty(options);
}

// Reads the list the kernel keeps for the parent's main thread. The ids are separated by spaces
// and strtol stops at the first: "812 845 " gives 812.
pid_t childOf(pid_t parent, int limitMs) {
    const auto start = Clock::now();
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (;;) {
        if (std::FILE* file = std::fopen(children.c_str(), "r"); file != nullptr) {
            char line[64] = {};
            const bool read = std::fgets(line, sizeof line, file) != nullptr;
            std::fclose(file);
            const long child = read ? std::strtol(line, nullptr, 10) : 0;
            if (child > 0) {
                return static_cast<pid_t>(child);
            }
        }
        // Checked after the look, so a limit of 0 still makes one attempt.
        if (msSince(start) >= limitMs) {
            return -1;
        }
        poll(nullptr, 0, 10);
    }
}

pid_t childToSignal(pid_t parent) {
    const pid_t child = childOf(parent);
    if (child <= 0) {
        std::fprintf(stderr, "no child of %d to signal\n", static_cast<int>(parent));
        std::abort();
    }
    return child;
}

// Compares the fields that matter one by one, as the structure as a whole may differ in its
// padding.
bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

PipedProcess startWithPipes(const RunOptions& options) {
    int toGame[2];
    int fromGame[2];
    if (pipe(toGame) != 0 || pipe(fromGame) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toGame[0], 0);
        dup2(fromGame[1], 1);
        // The child drops all four originals once 0 and 1 are set. A write end of its own input
        // left open would hide the end of input from the game.
        for (int fd : {toGame[0], toGame[1], fromGame[0], fromGame[1]}) {
            close(fd);
        }
        execGame(options);
    }
    close(toGame[0]);
    close(fromGame[1]);
    // Our end only: a blocking write of a large input would wait for the game, while
    // the game waits for us to read its output.
    fcntl(toGame[1], F_SETFL, fcntl(toGame[1], F_GETFL) | O_NONBLOCK);
    // Writing to a game that has ended then fails with EPIPE instead of killing the test runner.
    // This stays in force for the whole process; execGame sets the default again for each child.
    signal(SIGPIPE, SIG_IGN);
    return {pid, toGame[1], fromGame[0]};
}

int waitWithoutReading(pid_t pid, int limitMs) {
    const auto start = Clock::now();
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (msSince(start) > limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // Replaces the status of the kill, so a timeout cannot be taken for a game that died
            // of SIGKILL by itself.
            status = -1;
            break;
        }
        poll(nullptr, 0, 5);
    }
    removeFaketimeObjects(pid);
    return status;
}

// One loop serves both directions, so neither side can block for good on a full pipe while the
// other waits. It ends when the game closes its output or the limit passes, and only then is the
// process reaped.
PipeResult runWithPipes(const RunOptions& options, std::string_view input, int limitMs) {
    const PipedProcess game = startWithPipes(options);
    const pid_t pid = game.pid;
    const int toGame[2] = {-1, game.input};
    const int fromGame[2] = {game.output, -1};
    PipeResult result;
    const auto start = Clock::now();
    std::size_t sent = 0;
    int writeFd = toGame[1];
    bool open = true;
    while (open && msSince(start) < limitMs) {
        // Closing the pipe is what gives the game its end of input. With empty `input` this
        // happens on the first turn.
        if (writeFd >= 0 && sent == input.size()) {
            close(writeFd);
            writeFd = -1;
        }
        pollfd fds[2] = {{fromGame[0], POLLIN, 0}, {writeFd, POLLOUT, 0}};
        poll(fds, writeFd >= 0 ? 2 : 1, 100);
        // POLLHUP can come without POLLIN once all output is read; readSome then meets the end and
        // gives -1, which stops the loop.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            open = readSome(fromGame[0], result.output, 0) >= 0;
        }
        if (writeFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR))) {
            const ssize_t n = write(writeFd, input.data() + sent,
                                    std::min<std::size_t>(input.size() - sent, 65536));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (errno != EINTR && errno != EAGAIN) {
                // Counting everything as sent makes the next turn close the pipe, while the output
                // is still read to its end.
                sent = input.size(); // the game stopped reading
            }
        }
    }
    if (writeFd >= 0) {
        close(writeFd);
    }
    close(fromGame[0]);
    // Still open here means that the time ran out, not that the output ended.
    if (open) {
        kill(pid, SIGKILL);
    }
    rusage usage{};
    // wait4 gives the resource usage of this child alone; Linux counts ru_maxrss in kilobytes.
    wait4(pid, &result.status, 0, &usage);
    removeFaketimeObjects(pid);
    result.maxResidentKb = usage.ru_maxrss;
    return result;
}
