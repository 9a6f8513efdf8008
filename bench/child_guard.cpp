#include "child_guard.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fixed table that a signal handler can walk; 0 is a free slot.
std::array<volatile pid_t, 8192> guarded{};

// Kills them all first, so that they die side by side, then reaps them.
void endGuarded() {
    for (const volatile pid_t& pid : guarded) {
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }
    for (const volatile pid_t& pid : guarded) {
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
    }
}

void onSignal(int signal) {
    endGuarded();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void onTerminate() {
    endGuarded();
    std::abort();
}

} // namespace

void installChildGuard() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, onSignal);
    }
    std::set_terminate(onTerminate);
}

void guardChild(pid_t pid) {
    for (volatile pid_t& slot : guarded) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
}

void releaseChild(pid_t pid) {
    for (volatile pid_t& slot : guarded) {
        if (slot == pid) {
            slot = 0;
            return;
        }
    }
}
