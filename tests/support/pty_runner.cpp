#include "support/pty_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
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
        if (access(path, R_OK) == 0) {
            return path;
        }
    }
    throw std::runtime_error("libfaketime not found: install the faketime package");
}

// Runs in the child, after fork: the environment of a player's terminal, then the game.
[[noreturn]] void execGame(const RunOptions& options) {
    setenv("TERM", "xterm-256color", 1);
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
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.binary.c_str()));
    for (const std::string& argument : options.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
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
    if (ready <= 0) {
        return 0;
    }
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return (n < 0 && errno == EINTR) ? 0 : -1;
    }
    sink.append(buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

} // namespace

PtyProcess startInPty(const RunOptions& options) {
    PtyProcess process;
    int slave = -1;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (openpty(&process.master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    tcgetattr(slave, &process.before);
    process.pid = fork();
    if (process.pid == 0) {
        close(process.master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) {
            close(slave);
        }
        execGame(options);
    }
    close(slave);
    return process;
}

void sendBytes(const PtyProcess& process, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(process.master, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool readQuiet(const PtyProcess& process, std::string& sink, int quietMs, int limitMs) {
    const auto start = Clock::now();
    while (msSince(start) < limitMs) {
        const int n = readSome(process.master, sink, quietMs);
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
        if (left <= 0 || readSome(process.master, sink, left) < 0) {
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
        readSome(process.master, discard, 10); // keep the game from blocking on output
    }
    removeFaketimeObjects(process.pid);
    return status;
}

void resizePty(const PtyProcess& process, int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(process.master, TIOCSWINSZ, &size);
}

termios currentTermios(const PtyProcess& process) {
    termios now{};
    tcgetattr(process.master, &now);
    return now;
}

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

PipeResult runWithPipes(const RunOptions& options, std::string_view input, int limitMs) {
    int toGame[2];
    int fromGame[2];
    if (pipe(toGame) != 0 || pipe(fromGame) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toGame[0], 0);
        dup2(fromGame[1], 1);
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
    signal(SIGPIPE, SIG_IGN);
    PipeResult result;
    const auto start = Clock::now();
    std::size_t sent = 0;
    int writeFd = toGame[1];
    bool open = true;
    while (open && msSince(start) < limitMs) {
        if (writeFd >= 0 && sent == input.size()) {
            close(writeFd);
            writeFd = -1;
        }
        pollfd fds[2] = {{fromGame[0], POLLIN, 0}, {writeFd, POLLOUT, 0}};
        poll(fds, writeFd >= 0 ? 2 : 1, 100);
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            open = readSome(fromGame[0], result.output, 0) >= 0;
        }
        if (writeFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR))) {
            const ssize_t n = write(writeFd, input.data() + sent,
                                    std::min<std::size_t>(input.size() - sent, 65536));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (errno != EINTR && errno != EAGAIN) {
                sent = input.size(); // the game stopped reading
            }
        }
    }
    if (writeFd >= 0) {
        close(writeFd);
    }
    close(fromGame[0]);
    if (open) {
        kill(pid, SIGKILL);
    }
    rusage usage{};
    wait4(pid, &result.status, 0, &usage);
    removeFaketimeObjects(pid);
    result.maxResidentKb = usage.ru_maxrss;
    return result;
}
