/*
 * Runs a game in a pseudo-terminal and collects its output until it ends. The waiting functions
 * all read through readOnce, which appends to the session's output, and then look in that text for
 * what they wait for. Each turns its limit into one deadline, so many small reads cannot stretch
 * the wait. A session begins with startSession and must end in waitForEnding or stopSession, which
 * reap the child, lift its guard and close the terminal.
 */
#include "pty_session.h"

#include "child_guard.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::string_view beginSync = "\x1b[?2026h";
constexpr std::string_view endSync = "\x1b[?2026l";

int msLeft(BenchClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
    // Kept from going below 0, because poll takes a negative time-out as no limit. Fractions are
    // dropped: 0.9 ms left counts as 0.
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

BenchClock::time_point after(int ms) {
    return BenchClock::now() + std::chrono::milliseconds(ms);
}

// libfaketime keeps a semaphore and a shared memory object named after the process,
// and removes them only when that process exits normally.
void removeFaketimeObjects(pid_t pid) {
    const std::string suffix = std::to_string(pid);
    sem_unlink(("/faketime_sem_" + suffix).c_str());
    shm_unlink(("/faketime_shm_" + suffix).c_str());
}

} // namespace

Session startSession(const RunOptions& options) {
    Session session;
    session.process = startInPty(options);
    if (session.process.pid < 0) {
        close(session.process.master);
        throw std::runtime_error("fork failed");
    }
    guardChild(session.process.pid);
    fcntl(session.process.master, F_SETFD, FD_CLOEXEC);
    return session;
}

bool readOnce(Session& session, int timeoutMs) {
    if (!session.open) {
        return false;
    }
    pollfd pfd{session.process.master, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready <= 0) {
        return true; // time-out, or a signal
    }
    char buffer[65536];
    const ssize_t n = read(session.process.master, buffer, sizeof buffer);
    // An interrupted read leaves the session open; end of file or another error closes it.
    if (n > 0) {
        session.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        session.open = false; // EIO: the game has closed its side
    }
    return session.open;
}

namespace {

// Whether the output from `from` on holds a whole frame: a bracketed one, or bytes
// written without brackets (which come in one write).
bool holdsFrame(std::string_view output, std::size_t from) {
    // substr throws when it starts past the end, hence the min.
    const std::string_view fresh = output.substr(std::min(from, output.size()));
    if (fresh.find(endSync) != std::string_view::npos) {
        return true;
    }
    // Output that is so far just the first bytes of the opening mark, say "\x1b[?2", may yet
    // become a bracketed frame, so it is not taken for a bare one. Plain text such as "abc" counts
    // at once.
    const bool maybeBracketed = fresh.find(beginSync) != std::string_view::npos ||
                                beginSync.starts_with(fresh.substr(0, beginSync.size()));
    return !fresh.empty() && !maybeBracketed;
}

} // namespace

std::optional<BenchClock::time_point> waitFrameEnd(Session& session, std::size_t from,
                                                   int limitMs) {
    const auto deadline = after(limitMs);
    while (!holdsFrame(session.output, from)) {
        if (!readOnce(session, msLeft(deadline)) || msLeft(deadline) == 0) {
            // The last read may have completed the frame just as the time ran out or the terminal
            // closed.
            if (holdsFrame(session.output, from)) {
                break;
            }
            return std::nullopt;
        }
    }
    return BenchClock::now();
}

std::optional<BenchClock::time_point> waitFrameWith(Session& session, std::string_view text,
                                                    int limitMs) {
    const auto deadline = after(limitMs);
    for (;;) {
        // Searches from the start of the output, so text that arrived before the call counts too.
        // It must stand in the bytes unbroken by escape sequences.
        const std::size_t found = session.output.find(text);
        if (found != std::string::npos &&
            session.output.find(endSync, found) != std::string::npos) {
            return BenchClock::now();
        }
        if (!readOnce(session, msLeft(deadline)) || msLeft(deadline) == 0) {
            return std::nullopt;
        }
    }
}

void readFor(Session& session, int ms) {
    const auto deadline = after(ms);
    while (msLeft(deadline) > 0) {
        if (!readOnce(session, msLeft(deadline))) {
            return;
        }
    }
}

Ending waitForEnding(Session& session, int limitMs) {
    const auto deadline = after(limitMs);
    while (session.open && msLeft(deadline) > 0) {
        // With a limit of 0 this loop is skipped and a session still open is killed at once.
        readOnce(session, std::min(msLeft(deadline), 100));
    }
    PtyProcess& process = session.process;
    if (session.open) {
        kill(process.pid, SIGKILL); // our own child, stuck
    }
    Ending ending;
    rusage usage{};
    pid_t reaped = -1;
    do {
        // wait4 gives the resource usage of this one child, where getrusage would mix all reaped
        // children.
        reaped = wait4(process.pid, &ending.status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == process.pid) {
        ending.maxResidentKb = usage.ru_maxrss;
        // The guard stays until the reap has succeeded, so an interrupted benchmark still ends the
        // child.
        releaseChild(process.pid);
        if (WIFSIGNALED(ending.status)) {
            removeFaketimeObjects(process.pid);
        }
    }
    if (process.master >= 0) {
        close(process.master);
        // Marks the descriptor as closed, since its number may soon belong to another file.
        process.master = -1;
    }
    return ending;
}

Ending stopSession(Session& session) {
    if (kill(session.process.pid, SIGTERM) != 0) {
        // The signal could not be sent, so there is no point in waiting for a reaction.
        return waitForEnding(session, 0);
    }
    return waitForEnding(session);
}

double millisecondsBetween(BenchClock::time_point from, BenchClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}
