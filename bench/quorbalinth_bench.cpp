// Measures the built game in a pseudo-terminal and prints Markdown tables: bytes on the
// wire for a scripted game against two references; wake-ups and processor use at each
// wait (beside the variant that never sleeps); key-to-echo latency and system calls per
// key beside bare echoes and a curses game; many games waiting at once beside that game;
// start-up time and peak memory.

#include "child_guard.h"
#include "game_script.h"
#include "latency.h"
#include "report_format.h"
#include "scale_run.h"
#include "syscalls_per_key.h"
#include "waiting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// parseSettings replaces these defaults one by one; an empty `scale` makes main leave out the
// section on many games.
struct Settings {
    int latencyKeys = 1000; // to each subject
    int idleMs = 3000;      // each window of waiting
    int startupRuns = 25;
    std::vector<int> scale = {1, 100, 500}; // games waiting at once
    std::string dumpPath; // where to write the scripted game's output, if anywhere
};

// --- bytes on the wire ----------------------------------------------------------------

struct StreamTotals {
    // Content bytes, without brackets. The sums are doubles so that means and ratios are not cut
    // to whole numbers.
    double bodies = 0;
    double frames = 0;
    double bracketed = 0; // frames sent in synchronized-output brackets
    double fullRepaint = 0;
    double rendererRepaint = 0;
    double lowerBound = 0;
    // Counted from the steps by printPhases; add leaves it alone.
    int keys = 0;

    // The body excludes the brackets, so bracketed frames are counted here and turned into bytes
    // by brackets().
    void add(const FrameCost& frame) {
        bodies += static_cast<double>(frame.body.size());
        frames += 1;
        bracketed += frame.bracketed ? 1 : 0;
        fullRepaint += static_cast<double>(frame.fullRepaint);
        rendererRepaint += static_cast<double>(frame.rendererRepaint);
        lowerBound += static_cast<double>(frame.lowerBound);
    }
    double brackets() const { return bracketed * static_cast<double>(bracketBytes); }
    // What the game wrote for these frames; set-up and restore lie outside them and are not
    // included.
    double sent() const { return bodies + brackets(); }
};

// Hiding the cursor at the start and showing it at the end cannot be left out.
constexpr double cursorSetupBytes = 12;
// Frames below this size fit in one read of the terminal: brackets buy them nothing.
constexpr std::size_t smallFrame = 256;

double bracketsOnSmallFrames(const WireReport& report) {
    double bytes = 0;
    for (const FrameCost& frame : report.frames) {
        // A bracketed frame of 255 content bytes counts, one of 256 does not; a frame sent without
        // brackets has none to save.
        const bool small = frame.bracketed && frame.body.size() < smallFrame;
        bytes += small ? static_cast<double>(bracketBytes) : 0;
    }
    return bytes;
}

void printWireTotals(const WireReport& report, const StreamTotals& all, const StreamTotals& turns) {
    // The whole output includes hiding and showing the cursor, so the rows for everything written
    // are divided by this larger bound: with 5,000 bytes for the frames it is 5,012, and an output
    // of 5,513 comes to 1.10. The rows for frame contents divide by the plain sum instead.
    const double bound = all.lowerBound + cursorSetupBytes;
    std::printf("| Stream | Bytes | Per turn (mean of the 15) | × lower bound | Target |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    // `turns` covers the 15 wrong guesses, so dividing by 15 gives bytes per turn, not per frame
    // or per key.
    std::printf("| Game, everything written (set-up, %.0f frames, %.0f of them in `?2026` "
                "brackets, restore) | %zu | %s | %s | ≤ 1.10 |\n",
                all.frames, all.bracketed, report.totalBytes, number(turns.sent() / 15).c_str(),
                ratio(static_cast<double>(report.totalBytes), bound).c_str());
    // Nothing is played again for this row: the bracket bytes of the small frames are taken off
    // the measured total.
    const double unbracketed =
        static_cast<double>(report.totalBytes) - bracketsOnSmallFrames(report);
    std::printf("| Game, everything written, were frames under %zu bytes sent without brackets "
                "(computed) | %s | | %s | |\n",
                smallFrame, number(unbracketed).c_str(), ratio(unbracketed, bound).c_str());
    std::printf("| Game, frame contents only (no brackets, set-up or restore) | %s | %s | %s | |\n",
                number(all.bodies).c_str(), number(turns.bodies / 15).c_str(),
                ratio(all.bodies, all.lowerBound).c_str());
    std::printf("| (a) Full repaint at every flush (CUP per row, every cell, SGR per colour "
                "change) | %s | %s | %s | |\n",
                number(all.fullRepaint).c_str(), number(turns.fullRepaint / 15).c_str(),
                ratio(all.fullRepaint, all.lowerBound).c_str());
    std::printf("| (a′) The game's renderer redrawing from scratch at every flush (clear, then "
                "the cells) | %s | %s | %s | |\n",
                number(all.rendererRepaint).c_str(), number(turns.rendererRepaint / 15).c_str(),
                ratio(all.rendererRepaint, all.lowerBound).c_str());
    std::printf("| (b) Lower bound, frame contents and the cursor's moves to where the game waits "
                "| %s | %s | 1.00 | |\n",
                number(all.lowerBound).c_str(), number(turns.lowerBound / 15).c_str());
    std::printf("| (b) Lower bound + hiding and showing the cursor once (the first row is measured "
                "against this) | %s | | | |\n\n",
                number(bound).c_str());
}

// Groups the frames by phase in two passes. The steps fix the phases, their order and their key
// counts; then each frame is added to the phase of its step. A phase without frames still gets a
// row.
void printPhases(const ScriptRun& run, const WireReport& report) {
    // The map sorts by name, so this list keeps the order in which the phases are played.
    std::vector<std::string> order;
    std::map<std::string, StreamTotals> phases;
    for (const Step& step : run.steps) {
        // Looked up before the [] below, which inserts the phase and would hide that it is new.
        if (phases.find(step.phase) == phases.end()) {
            order.push_back(step.phase);
        }
        // The start step has no key and adds none to the count, but it still creates its phase.
        phases[step.phase].keys += step.key.empty() ? 0 : 1;
    }
    for (const FrameCost& frame : report.frames) {
        // `frame.step` is an index into the steps, so the report must come from this same run.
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

// Ranks frames by the bytes spent beyond their lower bound, not by size, so a large frame close to
// its bound ranks low.
void printCostliestFrames(const ScriptRun& run, const WireReport& report) {
    std::vector<const FrameCost*> frames;
    for (const FrameCost& frame : report.frames) {
        frames.push_back(&frame);
    }
    const auto excess = [](const FrameCost* f) {
        // Cast to signed first: a body of 40 bytes against a bound of 55 gives -15 and ranks low,
        // where unsigned arithmetic would wrap to a huge number.
        return static_cast<long>(f->body.size()) - f->lowerBound;
    };
    // Stable, so frames of equal excess keep their order from the report.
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

// --- start-up and memory ------------------------------------------------------------------

struct Startup {
    // A run whose title did not arrive adds nothing here but still adds to `residentKb`, so the
    // two lists can differ in length and must not be paired by index.
    std::vector<double> ms;
    std::vector<double> residentKb; // up to the title, stopped there
};

// Starts the game `runs` times, one after another; each is stopped and reaped before the next
// begins, so no two of them run at once.
Startup measureStartup(const std::string& fakeTime, int runs) {
    Startup result;
    RunOptions options;
    options.fakeTime = fakeTime;
    for (int i = 0; i < runs; ++i) {
        // Taken before startSession, so that opening the terminal and forking are part of the
        // time.
        const auto start = BenchClock::now();
        Session session = startSession(options);
        const auto shown = waitFrameWith(session, titlePrompt);
        if (shown) {
            result.ms.push_back(millisecondsBetween(start, *shown));
        }
        // Done whether or not the title appeared, because stopSession also reaps the game.
        result.residentKb.push_back(static_cast<double>(stopSession(session).maxResidentKb));
    }
    return result;
}

// Sets the runs with a frozen clock beside those without. The median memory comes from games
// stopped at the title, while `scriptedKb` and `plainKb` are single readings from the two scripted
// runs.
void printStartup(const Startup& faked, const Startup& real, long scriptedKb, long plainKb,
                  int runs) {
    const auto ms = [](double v) { return format("%.2f ms", v); };
    // ru_maxrss is in KiB on Linux, so 3,584 becomes 3.50 MiB.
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

// A failed write is reported on stderr and goes no further: the benchmark carries on and its exit
// status does not change.
void dumpOutput(const std::string& path, const std::string& output) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(output.data(), 1, output.size(), file) != output.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    if (file != nullptr) {
        std::fclose(file);
    }
}

// "1,100,500"; the counts above 0.
std::vector<int> countList(const std::string& text) {
    std::vector<int> counts;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        // atoi gives 0 for an empty or non-numeric item, so `1,,x,500` yields 1 and 500.
        if (const int count = std::atoi(item.c_str()); count > 0) {
            counts.push_back(count);
        }
    }
    return counts;
}

// Options come in pairs of name and value. An unknown name is skipped together with its value, a
// last name without a value is ignored, and of a repeated name the later value holds.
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
        } else if (name == "--scale") {
            settings.scale = countList(argv[i + 1]);
        }
    }
    return settings;
}

// Prints the wire section. The result depends on the win message alone; a ratio above the printed
// target does not make it false.
bool reportWire(const ScriptRun& run) {
    const WireReport report = analyseWire(run);
    StreamTotals all;
    StreamTotals turns;
    for (const FrameCost& frame : report.frames) {
        all.add(frame);
        // Turn 0 marks the steps outside the lost game; their frames count in `all` but not in the
        // means per turn.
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
    // This comes before all else because echoSubject starts this same binary with these two
    // arguments, and that child must act as the echo and print none of the report.
    if (argc == 3 && std::string_view(argv[1]) == "--echo-child") {
        return echoChild(std::atoi(argv[2]));
    }
    const Settings settings = parseSettings(argc, argv);
    // Installed before the first game starts, so that a signal during any of the runs below
    // reaches the handler.
    installChildGuard();
    raiseOpenFileLimit();
    if (!robotsInstalled()) {
        std::fprintf(stderr, "%s is missing (apt-get install bsdgames): it will not be compared\n",
                     robotsBinary);
    }
    std::printf("## Quorbalinth benchmark\n\n");
    std::printf("Processor cores (nproc): %d. Game: `%s`.\n\n", coreCount(), QUORBALINTH_BINARY);

    RunOptions scripted;
    // The codes follow from the clock, so freezing it is what lets the script win its second game.
    scripted.fakeTime = scriptClock;
    const ScriptRun run = playScript(scripted, gameScript(true));
    if (!settings.dumpPath.empty()) {
        dumpOutput(settings.dumpPath, run.session.output);
    }
    // && skips the wire tables when the run is incomplete, and the overall result is then false.
    bool ok = run.complete && reportWire(run);

    // Flushed between sections because onSignal ends the process through the signal's default
    // action, which discards what stdio still holds.
    std::fflush(stdout);
    // The call stands before `ok`, here and below, so that an earlier failure does not skip a
    // later section.
    ok = reportWaiting(settings.idleMs) && ok;
    std::fflush(stdout);
    ok = reportLatency(settings.latencyKeys) && ok;
    std::fflush(stdout);
    ok = reportSyscalls() && ok;
    std::fflush(stdout);
    if (!settings.scale.empty()) {
        ok = reportScale(settings.scale, settings.idleMs) && ok;
    }

    RunOptions plain;
    // Played for its peak memory and for whether it completes; no wire tables are made from it.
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
    // Status 1 means that a section returned false or a scripted run stayed incomplete.
    return ok ? 0 : 1;
}
