/*
 * Starts a set of games, drives them to the point where they wait for a key, then measures
 * processor time, wake-ups and memory summed over the set. The work centres on readAll, which
 * drains the terminals and answers cues; it serves both the approach to the wait and, as a
 * callback, the measured window. A GameSet owns the processes, so leaving measureSet by any path
 * ends them. Failures travel as text in the figures' problem field, and a non-empty one turns the
 * table row into a note and the final result into false.
 */
#include "scale_run.h"

#include "game_script.h"
#include "report_format.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Keeps start-up work and late output out of the measured window.
constexpr int settleMs = 1000;
constexpr int reachLimitMs = 30000; // for the whole set to reach its wait

// A text the game shows and the key that answers it; the last text shows the wait.
struct Cue {
    std::string_view text;
    std::string_view key;
};

std::vector<Cue> cuesOf(Waiter waiter) {
    if (waiter == Waiter::robots) {
        // The empty key means there is nothing to answer: finding the text just moves the player
        // past its last cue, which is what counts as waiting.
        return {{"Score:", ""}};
    }
    return {{titlePrompt, "\r"}, {"Do you want and/or need instructions?", "n"}, {"Command", ""}};
}

const char* nameOf(Waiter waiter) {
    return waiter == Waiter::robots ? "robots (bsdgames)" : "quorbalinth";
}

struct Player {
    Session session;
    std::size_t cue = 0;      // the next cue to look for; all done: waiting
    std::size_t lookFrom = 0; // in the output, after the last key sent
};

// The games of one measurement, killed and reaped when it ends, however it ends.
struct GameSet {
    std::vector<Player> players;
    GameSet() = default;
    // A copy would signal and reap the same processes a second time.
    GameSet(const GameSet&) = delete;
    GameSet& operator=(const GameSet&) = delete;
    ~GameSet() {
        for (Player& player : players) {
            kill(player.session.process.pid, SIGKILL); // all at once, then reap
        }
        for (Player& player : players) {
            waitForEnding(player.session, 0);
        }
    }
};

long readNumber(const char* path) {
    std::ifstream in(path);
    // A file that cannot be opened leaves this -1, so a missing pty/max makes roomForGames come
    // out at 0 or less and startGames refuses any positive count.
    long value = -1;
    in >> value;
    return value;
}

// How many more games can have a terminal: pseudo-terminals left and open files left
// (a master side each, and a few to spare).
long roomForGames() {
    const long ptys =
        readNumber("/proc/sys/kernel/pty/max") - readNumber("/proc/sys/kernel/pty/nr");
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const long fds = static_cast<long>(files.rlim_cur) - 64;
    return std::min(ptys, fds);
}

// Answers the cues the new output shows.
void followCues(Player& player, const std::vector<Cue>& cues) {
    std::string& output = player.session.output;
    while (player.cue < cues.size() &&
           output.find(cues[player.cue].text, player.lookFrom) != std::string::npos) {
        // The next cue is looked for only in output that arrives after this key, so a text still
        // standing in the older output cannot match. Until a cue is found lookFrom stays put and
        // the search runs over the accumulated output, which also finds a text split between two
        // reads.
        player.lookFrom = output.size();
        sendBytes(player.session.process, cues[player.cue].key);
        ++player.cue;
    }
}

// Reads every terminal for `ms`, sleeping in poll(2) while none has anything to read,
// and answers the cues each game shows.
void readAll(GameSet& set, int ms, const std::vector<Cue>& cues) {
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(ms);
    std::vector<pollfd> fds(set.players.size());
    for (;;) {
        // The cast drops fractions, so less than one whole millisecond left counts as 0 and ends
        // the loop instead of spinning on a zero timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now())
                .count();
        if (left <= 0) {
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const Session& session = set.players[i].session;
            // poll(2) skips a negative descriptor and reports no events for it, so a closed
            // session keeps its slot and index i still means the same player in both vectors.
            fds[i] = {session.open ? session.process.master : -1, POLLIN, 0};
        }
        // A signal merely cuts the sleep short: the loop comes round and polls again with the time
        // that is left.
        if (poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) {
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN, because a game that ends may show up as a hang-up
            // without input.
            if (fds[i].revents != 0) {
                readOnce(set.players[i].session, 0);
                followCues(set.players[i], cues);
            }
        }
    }
}

int waitingCount(const GameSet& set, const std::vector<Cue>& cues) {
    int count = 0;
    for (const Player& player : set.players) {
        // A game that answered all its cues but whose terminal has closed since is not waiting.
        count += player.cue == cues.size() && player.session.open ? 1 : 0;
    }
    return count;
}

// Starts `count` games; why not, when they could not all be started.
std::string startGames(GameSet& set, Waiter waiter, int count) {
    const long room = roomForGames();
    if (room < count) {
        return "room for only " + std::to_string(room) +
               " more terminals (/proc/sys/kernel/pty/max, RLIMIT_NOFILE)";
    }
    RunOptions options; // 80x25, the real clock
    if (waiter == Waiter::robots) {
        options.binary = robotsBinary;
    }
    try {
        for (int i = 0; i < count; ++i) {
            // Each game enters the set as soon as it has started, so when a later start throws,
            // the set's destructor still ends the earlier ones.
            set.players.push_back({startSession(options), 0, 0});
        }
    } catch (const std::exception& error) {
        return "started " + std::to_string(set.players.size()) + ", then: " + error.what();
    }
    return "";
}

// Brings every game to its wait; the games that got there.
int reachWaits(GameSet& set, const std::vector<Cue>& cues) {
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(reachLimitMs);
    while (waitingCount(set, cues) < static_cast<int>(set.players.size()) &&
           BenchClock::now() < deadline) {
        // readAll uses up its time even when the last cue has been answered, so the short slice
        // bounds how long the loop overstays. A game that dies on the way keeps the count short,
        // and the loop then runs to the deadline.
        readAll(set, 50, cues);
    }
    return waitingCount(set, cues);
}

std::vector<pid_t> pidsOf(const GameSet& set) {
    std::vector<pid_t> pids;
    for (const Player& player : set.players) {
        pids.push_back(player.session.process.pid);
    }
    return pids;
}

double totalPssKb(const std::vector<pid_t>& pids) {
    double total = 0;
    for (const pid_t pid : pids) {
        const long long kb = pssKb(pid);
        // One unreadable process voids the total, since a sum over fewer games would pass for a
        // smaller footprint.
        if (kb < 0) {
            return NAN;
        }
        total += static_cast<double>(kb);
    }
    return total;
}

} // namespace

SetFigures measureSet(Waiter waiter, int count, int windowMs) {
    SetFigures figures;
    figures.asked = count;
    if (waiter == Waiter::robots && !robotsInstalled()) {
        figures.problem = std::string(robotsBinary) + " is missing: apt-get install bsdgames";
        return figures;
    }
    GameSet set;
    const std::vector<Cue> cues = cuesOf(waiter);
    figures.problem = startGames(set, waiter, count);
    if (!figures.problem.empty()) {
        return figures;
    }
    figures.waiting = reachWaits(set, cues);
    if (figures.waiting < count) {
        figures.problem = std::to_string(count - figures.waiting) + " did not reach their wait";
        return figures;
    }
    readAll(set, settleMs, cues);
    const std::vector<pid_t> pids = pidsOf(set);
    // The window is passed in readAll, so whatever the games write while being measured is still
    // taken off their terminals, and the benchmark sleeps in between.
    figures.idle = measureIdle(pids, windowMs, [&](int ms) { readAll(set, ms, cues); });
    // Read while the whole set is alive: Pss divides a shared page among the processes that map
    // it, so the figure per game depends on how many are running.
    figures.pssKb = totalPssKb(pids);
    if (!figures.idle.valid || std::isnan(figures.pssKb)) {
        figures.problem = "a game ended during the window";
    }
    return figures;
}

bool robotsInstalled() {
    return access(robotsBinary, X_OK) == 0;
}

void raiseOpenFileLimit() {
    rlimit files{};
    // The soft limit may go up to the hard one without privileges. A failure is not reported;
    // roomForGames reads the limit again and works with whatever is in force.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

namespace {

std::string kib(double kb) {
    // The unit changes at 10 MiB: 10239 prints as 10239 KiB, 10240 as 10.0 MiB. NaN fails the
    // comparison and comes out of format as a dash.
    return kb >= 10240 ? format("%.1f MiB", kb / 1024) : format("%.0f KiB", kb);
}

void printSetRow(int count, Waiter waiter, const SetFigures& figures, double robotsPerGame) {
    const double perGame = figures.pssKb / count;
    const bool game = waiter == Waiter::quorbalinth;
    std::printf("| %d | %s |", count, nameOf(waiter));
    if (!figures.problem.empty()) {
        // The message fills the processor column and five empty cells follow, which keeps the row
        // at the header's eight columns.
        std::printf(" not measured: %s | | | | | |\n", figures.problem.c_str());
        return;
    }
    std::printf(" %s | %s | %s | %s | %s | %s |\n",
                format("%.3f %%", figures.idle.cpuPercent()).c_str(),
                format("%.1f", figures.idle.wakeupsPerSecond()).c_str(), kib(figures.pssKb).c_str(),
                kib(perGame).c_str(), game ? ratio(perGame, robotsPerGame).c_str() : "",
                game ? "< 0.2 %; 0; ≤ 1.20" : "");
}

} // namespace

bool reportScale(const std::vector<int>& counts, int windowMs) {
    std::printf("### Many games waiting at once\n\n");
    std::printf(
        "Each game in its own pseudo-terminal of 80x25, without libfaketime: quorbalinth at "
        "its command prompt (Enter, N), %s at its first command. Once all have got there "
        "and settled for %.1f s, %.1f s of waiting: processor time from "
        "/proc/PID/schedstat, wake-ups (voluntary context switches) from "
        "/proc/PID/status, both summed over the set; then the proportional set size "
        "(Pss in /proc/PID/smaps_rollup), summed. Processor share is of one core.\n\n",
        robotsBinary, settleMs / 1000.0, windowMs / 1000.0);
    if (!robotsInstalled()) {
        std::printf("**%s is missing** (Debian package bsdgames: `apt-get install bsdgames`): "
                    "no comparison.\n\n",
                    robotsBinary);
        std::fprintf(stderr, "%s is missing: apt-get install bsdgames\n", robotsBinary);
    }
    std::printf("| Games waiting | Program | Processor, total | Wake-ups per second, total | "
                "PSS, total | PSS per game | PSS per game ÷ robots' | Target (processor; "
                "wake-ups; PSS ÷ robots') |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|\n");
    bool complete = true;
    for (const int count : counts) {
        // measureSet ends its games before it returns, so the two programs do not run side by side
        // and compete for the processor.
        const SetFigures game = measureSet(Waiter::quorbalinth, count, windowMs);
        const SetFigures robots = measureSet(Waiter::robots, count, windowMs);
        // Without a robots figure the ratio prints as a dash, while the game's row keeps its other
        // figures.
        const double robotsPerGame = robots.problem.empty() ? robots.pssKb / count : NAN;
        printSetRow(count, Waiter::quorbalinth, game, robotsPerGame);
        printSetRow(count, Waiter::robots, robots, NAN);
        // Output to a file or pipe is buffered in blocks; the flush lets finished rows appear
        // before the next, larger or slower, set is measured.
        std::fflush(stdout);
        // Both sets have been measured by now, so an earlier failure spoils the result but does
        // not skip the remaining counts.
        complete = complete && game.problem.empty() && robots.problem.empty();
    }
    std::printf("\n");
    return complete;
}
