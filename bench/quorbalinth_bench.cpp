// Measures the built game in a pseudo-terminal and prints Markdown tables: bytes on the
// wire for a scripted game against two references, key-to-echo latency, processor use
// while waiting (beside the variant that never sleeps), start-up time and peak memory.

#include "game_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <sched.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct Settings {
    int latencyKeys = 400;
    int idleMs = 3000;
    int startupRuns = 25;
    std::string dumpPath; // where to write the scripted game's output, if anywhere
};

// --- statistics and formatting -------------------------------------------------------

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}

std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string ratio(double numerator, double denominator) {
    return denominator > 0 ? format("%.2f", numerator / denominator) : "–";
}

std::string number(double value) {
    return format("%.0f", value);
}

int coreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    return CPU_COUNT(&set);
}

// --- bytes on the wire ----------------------------------------------------------------

struct StreamTotals {
    double bodies = 0;
    double frames = 0;
    double bracketed = 0; // frames sent in synchronized-output brackets
    double fullRepaint = 0;
    double rendererRepaint = 0;
    double lowerBound = 0;
    int keys = 0;

    void add(const FrameCost& frame) {
        bodies += static_cast<double>(frame.body.size());
        frames += 1;
        bracketed += frame.bracketed ? 1 : 0;
        fullRepaint += static_cast<double>(frame.fullRepaint);
        rendererRepaint += static_cast<double>(frame.rendererRepaint);
        lowerBound += static_cast<double>(frame.lowerBound);
    }
    double brackets() const { return bracketed * static_cast<double>(bracketBytes); }
    double sent() const { return bodies + brackets(); }
};

// Hiding the cursor at the start and showing it at the end cannot be left out.
constexpr double cursorSetupBytes = 12;
// Frames below this size fit in one read of the terminal: brackets buy them nothing.
constexpr std::size_t smallFrame = 256;

double bracketsOnSmallFrames(const WireReport& report) {
    double bytes = 0;
    for (const FrameCost& frame : report.frames) {
        const bool small = frame.bracketed && frame.body.size() < smallFrame;
        bytes += small ? static_cast<double>(bracketBytes) : 0;
    }
    return bytes;
}

void printWireTotals(const WireReport& report, const StreamTotals& all, const StreamTotals& turns) {
    const double bound = all.lowerBound + cursorSetupBytes;
    std::printf("| Stream | Bytes | Per turn (mean of the 15) | × lower bound |\n");
    std::printf("|---|---:|---:|---:|\n");
    std::printf("| Game, everything written (set-up, %.0f frames, %.0f of them in `?2026` "
                "brackets, restore) | %zu | %s | %s |\n",
                all.frames, all.bracketed, report.totalBytes, number(turns.sent() / 15).c_str(),
                ratio(static_cast<double>(report.totalBytes), bound).c_str());
    const double unbracketed =
        static_cast<double>(report.totalBytes) - bracketsOnSmallFrames(report);
    std::printf("| Game, everything written, were frames under %zu bytes sent without brackets "
                "(computed) | %s | | %s |\n",
                smallFrame, number(unbracketed).c_str(), ratio(unbracketed, bound).c_str());
    std::printf("| Game, frame contents only (no brackets, set-up or restore) | %s | %s | %s |\n",
                number(all.bodies).c_str(), number(turns.bodies / 15).c_str(),
                ratio(all.bodies, all.lowerBound).c_str());
    std::printf("| (a) Full repaint at every flush (CUP per row, every cell, SGR per colour "
                "change) | %s | %s | %s |\n",
                number(all.fullRepaint).c_str(), number(turns.fullRepaint / 15).c_str(),
                ratio(all.fullRepaint, all.lowerBound).c_str());
    std::printf("| (a′) The game's renderer redrawing from scratch at every flush (clear, then "
                "the cells) | %s | %s | %s |\n",
                number(all.rendererRepaint).c_str(), number(turns.rendererRepaint / 15).c_str(),
                ratio(all.rendererRepaint, all.lowerBound).c_str());
    std::printf("| (b) Lower bound, frame contents | %s | %s | 1.00 |\n",
                number(all.lowerBound).c_str(), number(turns.lowerBound / 15).c_str());
    std::printf("| (b) Lower bound + hiding and showing the cursor once (the first row is measured "
                "against this) | %s | | |\n\n",
                number(bound).c_str());
}

void printPhases(const ScriptRun& run, const WireReport& report) {
    std::vector<std::string> order;
    std::map<std::string, StreamTotals> phases;
    for (const Step& step : run.steps) {
        if (phases.find(step.phase) == phases.end()) {
            order.push_back(step.phase);
        }
        phases[step.phase].keys += step.key.empty() ? 0 : 1;
    }
    for (const FrameCost& frame : report.frames) {
        phases[run.steps[frame.step].phase].add(frame);
    }
    std::printf("| Phase | Keys | Frames | Game, frame contents | Brackets | Lower bound | "
                "Contents / bound | Full repaint |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& name : order) {
        const StreamTotals& p = phases[name];
        std::printf("| %s | %d | %.0f | %.0f | %.0f | %.0f | %s | %.0f |\n", name.c_str(), p.keys,
                    p.frames, p.bodies, p.brackets(), p.lowerBound,
                    ratio(p.bodies, p.lowerBound).c_str(), p.fullRepaint);
    }
    std::printf("\n");
}

void printCostliestFrames(const ScriptRun& run, const WireReport& report) {
    std::vector<const FrameCost*> frames;
    for (const FrameCost& frame : report.frames) {
        frames.push_back(&frame);
    }
    const auto excess = [](const FrameCost* f) {
        return static_cast<long>(f->body.size()) - f->lowerBound;
    };
    std::stable_sort(frames.begin(), frames.end(),
                     [&](const FrameCost* a, const FrameCost* b) { return excess(a) > excess(b); });
    std::printf("| Frame after key | Cells changed | Game bytes | Lower bound | Excess | "
                "Frame contents |\n");
    std::printf("|---|---:|---:|---:|---:|---|\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(frames.size(), 8); ++i) {
        const FrameCost& f = *frames[i];
        const Step& step = run.steps[f.step];
        std::printf("| %s `%s` | %d | %zu | %ld | %ld | `%s` |\n", step.phase.c_str(),
                    escaped(step.key, 8).c_str(), f.changedCells, f.body.size(), f.lowerBound,
                    excess(&f), escaped(f.body, 180).c_str());
    }
    std::printf("\n");
}

// --- waiting: latency and idle processor use -------------------------------------------

// The floor to compare the game with: a process that waits for input in poll(2) with
// `timeoutMs` (-1: for ever) and sends every key straight back in a frame, until "s".
int echoChild(int timeoutMs) {
    termios raw{};
    if (tcgetattr(0, &raw) != 0) {
        return 1;
    }
    cfmakeraw(&raw);
    if (tcsetattr(0, TCSANOW, &raw) != 0) {
        return 1;
    }
    const std::string title = std::string("\x1b[?2026h") + titlePrompt + "\x1b[?2026l";
    if (write(1, title.data(), title.size()) < 0) {
        return 1;
    }
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, timeoutMs) <= 0) {
            continue;
        }
        char key[64];
        const ssize_t n = read(0, key, sizeof key);
        if (n <= 0 || key[0] == 's') {
            return 0;
        }
        const std::string frame =
            "\x1b[?2026h" + std::string(key, static_cast<std::size_t>(n)) + "\x1b[?2026l";
        if (write(1, frame.data(), frame.size()) < 0) {
            return 1;
        }
    }
}

std::string ownPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

struct Responsiveness {
    std::vector<double> latencyMs;
    double idleTitle = NAN;
    double idlePrompt = NAN;
    double idleGuess = NAN;
    double idleCpuNs = 0; // over the three windows
    double idleSwitches = 0;
    double idleNs = 0;
    Ending ending;
    bool complete = false;
};

// Percent of one core the game used over `ms` of waiting; adds the window to the
// totals in `result`.
double idleShare(Session& session, int ms, Responsiveness& result) {
    const pid_t pid = session.process.pid;
    readFor(session, 200);
    const long long cpuBefore = cpuNanoseconds(pid);
    const long long switchesBefore = contextSwitches(pid);
    const auto start = BenchClock::now();
    readFor(session, ms);
    const long long cpuAfter = cpuNanoseconds(pid);
    const long long switchesAfter = contextSwitches(pid);
    const double wallNs = millisecondsBetween(start, BenchClock::now()) * 1e6;
    if (cpuBefore < 0 || cpuAfter < 0 || switchesBefore < 0 || switchesAfter < 0) {
        return NAN;
    }
    result.idleCpuNs += static_cast<double>(cpuAfter - cpuBefore);
    result.idleSwitches += static_cast<double>(switchesAfter - switchesBefore);
    result.idleNs += wallNs;
    return 100.0 * static_cast<double>(cpuAfter - cpuBefore) / wallNs;
}

bool pressAndWait(Session& session, std::string_view key) {
    const std::size_t from = session.output.size();
    sendBytes(session.process, key);
    return waitFrameEnd(session, from).has_value();
}

// A digit, then Backspace, and so on: the guess field never fills. The pause before
// each key varies so that keys land at every point of the game's wait.
bool measureLatency(Session& session, int keys, std::vector<double>& latencyMs) {
    for (int i = 0; i < keys; ++i) {
        readFor(session, i % 10);
        const std::size_t from = session.output.size();
        const auto sent = BenchClock::now();
        sendBytes(session.process, i % 2 == 0 ? std::string_view("5") : std::string_view("\x7f"));
        const auto arrived = waitFrameEnd(session, from);
        if (!arrived) {
            return false;
        }
        latencyMs.push_back(millisecondsBetween(sent, *arrived));
    }
    return true;
}

Responsiveness measureResponsiveness(const RunOptions& options, const Settings& settings) {
    Session session = startSession(options);
    Responsiveness result;
    bool ok = waitFrameWith(session, titlePrompt).has_value();
    result.idleTitle = idleShare(session, settings.idleMs, result);
    ok = ok && pressAndWait(session, "\r") && pressAndWait(session, "n");
    result.idlePrompt = idleShare(session, settings.idleMs, result);
    ok = ok && pressAndWait(session, "m");
    result.idleGuess = idleShare(session, settings.idleMs, result);
    ok = ok && measureLatency(session, settings.latencyKeys, result.latencyMs);
    ok = ok && pressAndWait(session, "\r");
    sendBytes(session.process, "s");
    result.ending = waitForEnding(session);
    result.complete = ok && WIFEXITED(result.ending.status);
    return result;
}

struct Subject {
    std::string name;
    Responsiveness result;
};

using Figure = double (*)(const Responsiveness&);

void printFigureRow(const std::vector<Subject>& subjects, const char* label, Figure figure,
                    const char* unit, const char* target) {
    std::printf("| %s |", label);
    for (const Subject& subject : subjects) {
        const double value = figure(subject.result);
        std::printf(" %s |", std::isnan(value) ? "–" : format(unit, value).c_str());
    }
    std::printf(" %s |\n", target);
}

void printResponsiveness(const std::vector<Subject>& subjects, int keys) {
    std::printf("| Waiting for keys |");
    for (const Subject& subject : subjects) {
        std::printf(" %s |", subject.name.c_str());
    }
    std::printf(" Target |\n|---|");
    for (std::size_t i = 0; i <= subjects.size(); ++i) {
        std::printf("---:|");
    }
    const std::string medianLabel =
        "Key-to-echo latency, median of " + std::to_string(keys) + " keys";
    std::printf("\n");
    printFigureRow(
        subjects, medianLabel.c_str(), [](const Responsiveness& r) { return median(r.latencyMs); },
        "%.3f ms", "< 2 ms");
    printFigureRow(
        subjects, "Key-to-echo latency, 99th percentile",
        [](const Responsiveness& r) { return percentile(r.latencyMs, 0.99); }, "%.3f ms", "");
    printFigureRow(
        subjects, "Key-to-echo latency, worst",
        [](const Responsiveness& r) { return percentile(r.latencyMs, 1.0); }, "%.3f ms", "");
    printFigureRow(
        subjects, "Processor while waiting at the title",
        [](const Responsiveness& r) { return r.idleTitle; }, "%.3f %%", "< 0.5 %");
    printFigureRow(
        subjects, "Processor while waiting at the command prompt",
        [](const Responsiveness& r) { return r.idlePrompt; }, "%.3f %%", "< 0.5 %");
    printFigureRow(
        subjects, "Processor while waiting in the guess field",
        [](const Responsiveness& r) { return r.idleGuess; }, "%.3f %%", "< 0.5 %");
    printFigureRow(
        subjects, "Wake-ups per second while waiting (context switches, the three windows)",
        [](const Responsiveness& r) { return r.idleSwitches / r.idleNs * 1e9; }, "%.0f", "");
    printFigureRow(
        subjects, "Processor time per wake-up",
        [](const Responsiveness& r) {
            // Only for a process that sleeps between polls.
            return r.idleSwitches / r.idleNs * 1e9 >= 10 ? r.idleCpuNs / r.idleSwitches / 1000
                                                         : NAN;
        },
        "%.1f µs", "");
    std::printf("\n");
}

RunOptions echoOptions(int timeoutMs) {
    RunOptions options;
    options.binary = ownPath();
    options.arguments = {"--echo-child", std::to_string(timeoutMs)};
    return options;
}

bool reportWaiting(const Settings& settings) {
    RunOptions game;
    RunOptions busy;
    busy.binary = QUORBALINTH_BUSYPOLL_BINARY;
    const std::vector<Subject> subjects = {
        {"quorbalinth", measureResponsiveness(game, settings)},
        {"quorbalinth_busypoll", measureResponsiveness(busy, settings)},
        {"echo floor: poll(2) for ever", measureResponsiveness(echoOptions(-1), settings)},
        {"echo floor: poll(2) 10 ms", measureResponsiveness(echoOptions(10), settings)},
    };
    std::printf("### Waiting for keys\n\n");
    std::printf("Without libfaketime. Latency: from the write of the key to the read that "
                "brings the end of the frame echoing it (a digit, then Backspace, in the guess "
                "field). Processor: time on the processor from /proc/PID/schedstat over %.1f s "
                "of waiting. The echo floors are a bare process that waits in poll(2), for ever "
                "or 10 ms at a time (as the game does), and writes each key straight back.\n\n",
                settings.idleMs / 1000.0);
    printResponsiveness(subjects, settings.latencyKeys);
    bool complete = true;
    for (const Subject& subject : subjects) {
        complete = complete && subject.result.complete;
    }
    return complete;
}

// --- start-up and memory ------------------------------------------------------------------

struct Startup {
    std::vector<double> ms;
    std::vector<double> residentKb; // up to the title, stopped there
};

Startup measureStartup(const std::string& fakeTime, int runs) {
    Startup result;
    RunOptions options;
    options.fakeTime = fakeTime;
    for (int i = 0; i < runs; ++i) {
        const auto start = BenchClock::now();
        Session session = startSession(options);
        const auto shown = waitFrameWith(session, titlePrompt);
        if (shown) {
            result.ms.push_back(millisecondsBetween(start, *shown));
        }
        result.residentKb.push_back(static_cast<double>(stopSession(session).maxResidentKb));
    }
    return result;
}

void printStartup(const Startup& faked, const Startup& real, long scriptedKb, long plainKb,
                  int runs) {
    const auto ms = [](double v) { return format("%.2f ms", v); };
    const auto mib = [](double kb) { return format("%.2f MiB", kb / 1024); };
    std::printf("| Start-up and memory | With libfaketime preloaded | Without | Target |\n");
    std::printf("|---|---:|---:|---:|\n");
    std::printf("| Start to the whole title screen, median of %d | %s | %s | < 10 ms |\n", runs,
                ms(median(faked.ms)).c_str(), ms(median(real.ms)).c_str());
    std::printf("| Start to the whole title screen, slowest | %s | %s | |\n",
                ms(percentile(faked.ms, 1.0)).c_str(), ms(percentile(real.ms, 1.0)).c_str());
    std::printf("| Peak resident memory, stopped at the title (median) | %s | %s | |\n",
                mib(median(faked.residentKb)).c_str(), mib(median(real.residentKb)).c_str());
    std::printf("| Peak resident memory after the scripted game (ru_maxrss) | %s | %s ¹ | "
                "< 4 MiB |\n\n",
                mib(static_cast<double>(scriptedKb)).c_str(),
                mib(static_cast<double>(plainKb)).c_str());
    std::printf("¹ Without the frozen clock the codes are not known, so that run plays the "
                "script without the won game.\n\n");
}

void dumpOutput(const std::string& path, const std::string& output) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(output.data(), 1, output.size(), file) != output.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    if (file != nullptr) {
        std::fclose(file);
    }
}

Settings parseSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--dump") {
            settings.dumpPath = argv[i + 1];
        } else if (name == "--keys") {
            settings.latencyKeys = value;
        } else if (name == "--idle-ms") {
            settings.idleMs = value;
        } else if (name == "--runs") {
            settings.startupRuns = value;
        }
    }
    return settings;
}

bool reportWire(const ScriptRun& run) {
    const WireReport report = analyseWire(run);
    StreamTotals all;
    StreamTotals turns;
    for (const FrameCost& frame : report.frames) {
        all.add(frame);
        if (run.steps[frame.step].turn > 0) {
            turns.add(frame);
        }
    }
    std::printf("### Bytes on the wire\n\n");
    std::printf("Scripted game at 80x25, clock frozen at %s: title, instructions (Y, Enter), "
                "first board, two hints, 15 wrong guesses (Backspace edits, one short guess), "
                "any key, a won game, any key, surrender. One key at a time, each after the "
                "previous key's frame. %zu frames; set-up and restore outside frames: %zu "
                "bytes.\n\n",
                scriptClock, report.frames.size(), report.outsideBytes);
    printWireTotals(report, all, turns);
    printPhases(run, report);
    std::printf("Frames that cost most beyond the lower bound:\n\n");
    printCostliestFrames(run, report);
    if (!report.sawWin) {
        std::fprintf(stderr, "the won game showed no win message: its code is not 4787\n");
    }
    return report.sawWin;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--echo-child") {
        return echoChild(std::atoi(argv[2]));
    }
    const Settings settings = parseSettings(argc, argv);
    std::printf("## Quorbalinth benchmark\n\n");
    std::printf("Processor cores (nproc): %d. Game: `%s`.\n\n", coreCount(), QUORBALINTH_BINARY);

    RunOptions scripted;
    scripted.fakeTime = scriptClock;
    const ScriptRun run = playScript(scripted, gameScript(true));
    if (!settings.dumpPath.empty()) {
        dumpOutput(settings.dumpPath, run.session.output);
    }
    bool ok = run.complete && reportWire(run);

    ok = reportWaiting(settings) && ok;

    RunOptions plain;
    const ScriptRun plainRun = playScript(plain, gameScript(false));
    const Startup faked = measureStartup(scriptClock, settings.startupRuns);
    const Startup real = measureStartup("", settings.startupRuns);
    std::printf("### Start-up and memory\n\n");
    std::printf("Start-up: from just before the pseudo-terminal is opened and the game forked "
                "to the read that brings the end of the frame holding \"%s\".\n\n",
                titlePrompt);
    printStartup(faked, real, run.ending.maxResidentKb, plainRun.ending.maxResidentKb,
                 settings.startupRuns);
    ok = ok && plainRun.complete;
    if (!ok) {
        std::fprintf(stderr, "some measurement did not run through; see the messages above\n");
    }
    return ok ? 0 : 1;
}
