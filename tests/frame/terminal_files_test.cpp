// Every kind of file a program can be handed as its standard input or output: the game
// reads and writes the very file it was given, never another one opened by its name.
#include "support/game_literals.h"
#include "support/pty_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What the board shows once a game is under way.
constexpr std::string_view boardText = "Surender to system";

// Starts the game with `input` and `output` as its standard input and output, standard
// error to /dev/null, in a session of its own, nothing else open and every signal in its
// default action. `inChild` runs first in the child (a controlling terminal, a user).
pid_t startOn(int input, int output, const std::function<void()>& inChild = {}) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    setsid();
    if (inChild) {
        inChild();
    }
    if (input >= 0) {
        dup2(input, 0);
    }
    if (output >= 0) {
        dup2(output, 1);
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close_range(3, ~0U, 0);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("TERMINFO");
    unsetenv("TERMINFO_DIRS");
    execl(QUORBALINTH_BINARY, QUORBALINTH_BINARY, static_cast<char*>(nullptr));
    _exit(127);
}

// Reads `fd` until the game has ended and nothing more comes; the game's wait status
// (-1: killed after ten seconds). Writes `keys` to `keysFd` (-1: none) once `after` has
// come (empty: at once), then closes it when `closeKeys`.
struct Reader {
    int fd = -1;
    int keysFd = -1;
    std::string keys;
    std::string after;
    bool closeKeys = true;
};

int readToTheEnd(pid_t pid, const Reader& reader, std::string& sink) {
    if (pid <= 0) {
        ADD_FAILURE() << "the game could not be started";
        return -1; // and never signal -1: that is every process
    }
    bool sent = false;
    int status = -1;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (!sent && sink.find(reader.after) != std::string::npos) {
            if (reader.keysFd >= 0) {
                [[maybe_unused]] const ssize_t n =
                    write(reader.keysFd, reader.keys.data(), reader.keys.size());
                if (reader.closeKeys) {
                    close(reader.keysFd);
                }
            }
            sent = true;
        }
        pollfd readable{reader.fd, POLLIN, 0};
        if (reader.fd >= 0 && poll(&readable, 1, 10) == 1) {
            char buffer[65536];
            const ssize_t n = read(reader.fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (ended) {
                return status; // closed, or hung up: all read
            }
        } else if (ended) {
            return status;
        } else if (reader.fd < 0) {
            poll(nullptr, 0, 10);
        }
        ended = ended || waitpid(pid, &status, WNOHANG) == pid;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

struct Outcome {
    int status = -1;
    std::string shown; // what reached the other end
};

std::string temporaryPath(const char* name) {
    return testing::TempDir() + "quorbalinth-" + name + "-" + std::to_string(getpid());
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Keys from a pipe, `"\rns"`: a game played to its surrender.
struct KeysPipe {
    int fds[2] = {-1, -1};
    KeysPipe() { EXPECT_EQ(pipe(fds), 0); }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
};

// The screen to a regular file, opened by `flags`, that holds `before` at `offset`.
Outcome toAFile(int flags, const std::string& before) {
    const std::string path = temporaryPath("file");
    std::ofstream(path) << before;
    const int file = open(path.c_str(), flags);
    if ((flags & O_APPEND) == 0) {
        lseek(file, 0, SEEK_END); // the shell's own bytes went out first, on this file
    }
    KeysPipe keys;
    const pid_t pid = startOn(keys.readEnd(), file);
    close(keys.readEnd());
    close(file);
    std::string ignored;
    Outcome outcome;
    outcome.status = readToTheEnd(pid, {-1, keys.writeEnd(), "\rns", ""}, ignored);
    outcome.shown = fileText(path);
    std::remove(path.c_str());
    return outcome;
}

// Plays the game with `input` as its keys (closed here once the game has it) and a pipe
// as its screen; `keys` are written to `writer` (-1: none), then closed.
Outcome withTheScreenInAPipe(int input, int writer, const std::string& keys) {
    int screen[2];
    EXPECT_EQ(pipe(screen), 0);
    const pid_t pid = startOn(input, screen[1]);
    close(input);
    close(screen[1]);
    Outcome outcome;
    outcome.status = readToTheEnd(pid, {screen[0], writer, keys, ""}, outcome.shown);
    close(screen[0]);
    return outcome;
}

// Standard input and output each a pipe.
Outcome throughPipes() {
    KeysPipe keys;
    return withTheScreenInAPipe(keys.readEnd(), keys.writeEnd(), "\rns");
}

// A FIFO made for the test, removed with it.
struct Fifo {
    std::string path = temporaryPath("fifo");
    Fifo() { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }
    ~Fifo() { std::remove(path.c_str()); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
};

// The keys from a FIFO opened read-only (`quorbalinth < fifo`), its writer the test.
Outcome keysFromAFifo() {
    Fifo fifo;
    const int keys = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = open(fifo.path.c_str(), O_WRONLY);
    fcntl(keys, F_SETFL, O_RDONLY); // as the shell opens it, waiting
    return withTheScreenInAPipe(keys, writer, "\rns");
}

// The screen to a FIFO opened write-only (`quorbalinth > fifo`), its reader the test.
Outcome screenToAFifo() {
    Fifo fifo;
    const int reader = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    const int screen = open(fifo.path.c_str(), O_WRONLY);
    KeysPipe keys;
    const pid_t pid = startOn(keys.readEnd(), screen);
    close(keys.readEnd());
    close(screen);
    Outcome outcome;
    outcome.status = readToTheEnd(pid, {reader, keys.writeEnd(), "\rns", ""}, outcome.shown);
    close(reader);
    return outcome;
}

// The screen to a FIFO opened read-write (`quorbalinth 1<> fifo`, which waits for no
// reader): the frames wait in it for a reader that comes half a second later.
Outcome screenToAFifoReadAndWritten() {
    Fifo fifo;
    const int screen = open(fifo.path.c_str(), O_RDWR);
    KeysPipe keys;
    const pid_t pid = startOn(keys.readEnd(), screen);
    close(keys.readEnd());
    close(screen);
    [[maybe_unused]] const ssize_t n = write(keys.writeEnd(), "\rn", 2);
    poll(nullptr, 0, 500);
    const int reader = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    Outcome outcome;
    outcome.status =
        readToTheEnd(pid, {reader, keys.writeEnd(), "s", std::string(boardText)}, outcome.shown);
    close(reader);
    return outcome;
}

// The keys from a FIFO opened read-write (`quorbalinth 0<> fifo`): the game holds a
// writer itself, so its input never ends; the surrender does.
Outcome keysFromAFifoReadAndWritten() {
    Fifo fifo;
    const int keys = open(fifo.path.c_str(), O_RDWR);
    return withTheScreenInAPipe(keys, open(fifo.path.c_str(), O_WRONLY), "\rns");
}

// Standard input and output one end of a socket, as a service hands a client to it.
Outcome throughASocket() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const pid_t pid = startOn(ends[1], ends[1]);
    close(ends[1]);
    Outcome outcome;
    Reader reader{ends[0], ends[0], "\rns", "", false};
    outcome.status = readToTheEnd(pid, reader, outcome.shown);
    close(ends[0]);
    return outcome;
}

// A pseudo-terminal of 80x25, its slave side raw.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    }
};

// The screen to the master side of a pseudo-terminal, as a program that shows the game
// on the other side of a pty pair hands it: the board reaches the slave side.
Outcome screenToAPtyMaster() {
    Pty pty;
    termios raw{};
    tcgetattr(pty.slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(pty.slave, TCSANOW, &raw);
    KeysPipe keys;
    const pid_t pid = startOn(keys.readEnd(), pty.master);
    close(keys.readEnd());
    // The master stays open here too: its last close would hang the slave up, and throw
    // away what the game wrote last before it is read.
    Outcome outcome;
    outcome.status = readToTheEnd(pid, {pty.slave, keys.writeEnd(), "\rns", ""}, outcome.shown);
    close(pty.master);
    close(pty.slave);
    return outcome;
}

// Keys and screen a terminal, `name` opened on it in the game's process (empty: the pty's
// slave side as it is), which is its controlling terminal; the keys typed once the title
// is up.
Outcome onATerminal(const std::string& name, const std::function<void()>& asUser = {}) {
    Pty pty;
    const int slave = pty.slave;
    const pid_t pid = startOn(-1, -1, [&] {
        ioctl(slave, TIOCSCTTY, 0);
        const int fd = name.empty() ? slave : open(name.c_str(), O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
        if (asUser) {
            asUser();
        }
    });
    close(pty.slave);
    Outcome outcome;
    outcome.status = readToTheEnd(
        pid, {pty.master, pty.master, "\rns", std::string(titlePrompt), false}, outcome.shown);
    close(pty.master);
    return outcome;
}

// The game's exit status when nobody may not run it (a build below a private folder).
constexpr int cannotRunAsNobody = 125;

// Keys and screen a terminal that belongs to another user (root's, mode 600), the game
// run as nobody: as after `su`, the terminal cannot be opened again by its name.
Outcome onAnotherUsersTerminal() {
    return onATerminal("", [] {
        fchown(0, 0, 0);
        fchmod(0, 0600);
        if (setgid(65534) != 0 || setuid(65534) != 0 || access(QUORBALINTH_BINARY, X_OK) != 0) {
            _exit(cannotRunAsNobody);
        }
    });
}

// Keys from /dev/null: the title, then the end of the input.
Outcome keysFromNull() {
    return withTheScreenInAPipe(open("/dev/null", O_RDONLY), -1, "");
}

Outcome screenToNull() {
    const int null = open("/dev/null", O_WRONLY);
    KeysPipe keys;
    const pid_t pid = startOn(keys.readEnd(), null);
    close(keys.readEnd());
    close(null);
    std::string ignored;
    return {readToTheEnd(pid, {-1, keys.writeEnd(), "\rns", ""}, ignored), std::string(boardText)};
}

struct FileCase {
    const char* file;
    Outcome (*run)();
    std::string_view shown; // what the other end must have got
};

TEST(TerminalFiles, EachIsReadAndWrittenAsItWasGiven) {
    const FileCase cases[] = {
        {"a file after the shell's own bytes",
         [] { return toAFile(O_WRONLY, "the shell's line\n"); }, "the shell's line\n"},
        {"a file opened to append", [] { return toAFile(O_WRONLY | O_APPEND, "earlier\n"); },
         "earlier\n"},
        {"pipes", throughPipes, ""},
        {"keys from a FIFO opened read-only", keysFromAFifo, ""},
        {"the screen to a FIFO opened write-only", screenToAFifo, ""},
        {"the screen to a FIFO opened read-write, read half a second later",
         screenToAFifoReadAndWritten, ""},
        {"keys from a FIFO opened read-write", keysFromAFifoReadAndWritten, ""},
        {"a socket", throughASocket, ""},
        {"the screen to the master side of a pty", screenToAPtyMaster, ""},
        {"a pty's slave side", [] { return onATerminal(""); }, ""},
        {"/dev/tty", [] { return onATerminal("/dev/tty"); }, ""},
        {"keys from /dev/null", keysFromNull, titlePrompt},
        {"the screen to /dev/null", screenToNull, ""},
        {"a terminal that belongs to another user", onAnotherUsersTerminal, ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.file);
        if (geteuid() != 0 && c.run == onAnotherUsersTerminal) {
            continue; // only root can hand a game another user's terminal
        }
        const Outcome outcome = c.run();
        if (outcome.status == exitedWith(cannotRunAsNobody) && c.run == onAnotherUsersTerminal) {
            continue; // the build is out of nobody's reach
        }
        EXPECT_EQ(outcome.status, exitedWith(0));
        if (c.shown.empty()) {
            EXPECT_NE(outcome.shown.find(boardText), std::string::npos) << outcome.shown;
        } else {
            EXPECT_TRUE(outcome.shown.starts_with(c.shown) ||
                        outcome.shown.find(c.shown) != std::string::npos)
                << outcome.shown;
        }
    }
}

} // namespace
