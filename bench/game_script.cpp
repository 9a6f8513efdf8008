/*
 * Builds the fixed list of keys, plays it into a pseudo-terminal and prices the recorded output
 * frame by frame. playScript notes the output size before it sends a key, and analyseWire later
 * uses those offsets to tell which step a frame answers. A step's index is therefore also the
 * index of its offset, with the title as step 0 at offset 0. The analysis replays recorded bytes
 * through an emulator and needs no running game.
 */
#include "game_script.h"

#include "frame/cp437.h"

#include <cstdio>

namespace {

constexpr const char* backspace = "\x7f";
constexpr const char* enter = "\r";
constexpr const char* winMessage = "Y O U   G O T   I T";

// Fifteen guesses, none of them 4881, a key per element.
const std::vector<std::vector<std::string>>& lostGuesses() {
    // Backspaces count as keys of their own, so the fourth entry sends six keys and leaves 1345.
    // The one guess short of four digits is closed with Enter.
    static const std::vector<std::vector<std::string>> guesses = {
        {"1", "2", "3", "4"},
        {"5", "6", "7", "8"},
        {"9", "0", "1", "2"},
        {"1", "2", backspace, "3", "4", "5"},
        {"4", "4", backspace, backspace, "8", "8", "1", "2"},
        {"7", enter},
        {"8", "1", "4", "8"},
        {"4", "8", "1", "8"},
        {"1", "8", "8", "4"},
        {"4", "8", backspace, "8", "8", "2"},
        {"3", "3", "3", "3"},
        {"8", "8", "4", "1"},
        {"4", "8", "8", backspace, "9", "1"},
        {"1", "4", "8", "8"},
        {"8", "8", "1", "4"},
    };
    return guesses;
}

void addGuess(std::vector<Step>& steps, const std::vector<std::string>& keys,
              const std::string& phase, int turn) {
    // A guess adds one step more than it has keys, which gameScript relies on when it counts back
    // to this one.
    steps.push_back({"m", phase, turn, ""});
    for (const std::string& key : keys) {
        steps.push_back({key, phase, turn, ""});
    }
}

std::string rowText(const ShownScreen& screen, int row) {
    std::string text;
    for (int column = 1; column <= benchColumns; ++column) {
        // Rows and columns count from 1 but the cells from 0: at 80 columns, row 2, column 1 is
        // element 80.
        appendUtf8(text,
                   screen[static_cast<std::size_t>((row - 1) * benchColumns + column - 1)].ch);
    }
    return text;
}

bool showsText(const ShownScreen& screen, std::string_view text) {
    for (int row = 1; row <= benchRows; ++row) {
        if (rowText(screen, row).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The step a byte of the output answers: the last key sent before it.
std::size_t stepAt(const ScriptRun& run, std::size_t offset) {
    // With offsets 0, 500 and 620, byte 619 belongs to step 1 and byte 620 to step 2. Where two
    // offsets are equal, the later step gets the byte.
    std::size_t step = 0;
    while (step + 1 < run.stepOffsets.size() && run.stepOffsets[step + 1] <= offset) {
        ++step;
    }
    return step;
}

bool sendStep(ScriptRun& run, std::size_t index) {
    const Step& step = run.steps[index];
    // Taken before the key is sent, so that whatever answers it lies at or after this offset.
    run.stepOffsets.push_back(run.session.output.size());
    sendBytes(run.session.process, step.key);
    // The last key is followed by the end of the game instead of a frame; playScript judges the
    // exit status.
    if (index + 1 == run.steps.size()) {
        run.ending = waitForEnding(run.session);
        return true;
    }
    const bool drawn = waitFrameEnd(run.session, run.stepOffsets.back(), 2000).has_value();
    readFor(run.session, 5); // a second frame would belong to this key too
    if (!drawn) {
        std::fprintf(stderr, "no frame after key %zu of the script (%s)\n", index,
                     step.phase.c_str());
    }
    return drawn;
}

} // namespace

std::vector<Step> gameScript(bool withWin) {
    std::vector<Step> steps = {
        {"", "Title (start)", 0, "The title"},
        {enter, "Instructions question (Enter)", 0, "The instructions question"},
        {"y", "Instructions page (Y)", 0, "The instructions page"},
        {enter, "First board (Enter)", 0, "The command prompt"},
        {"h", "Two hints (h, h)", 0, ""},
        {"h", "Two hints (h, h)", 0, ""},
    };
    int turn = 0;
    for (const auto& guess : lostGuesses()) {
        ++turn;
        addGuess(steps, guess, "15 turns, lost (m + guess)", turn);
        if (turn == 1) {
            // The step that opens the guess: after the first turn there are 11 steps, and 11 - 4 -
            // 1 is 6, the "m".
            steps[steps.size() - guess.size() - 1].waitsAt = "The guess field";
        }
    }
    steps.back().waitsAt = "After a lost game (any key)";
    steps.push_back({" ", "Next board (any key)", 0, ""});
    if (withWin) {
        // Turn 0 keeps the won game out of the per-turn means.
        addGuess(steps, {"4", "7", "8", "7"}, "Won game (m 4787)", 0);
        steps.back().waitsAt = "After a won game (any key)";
        steps.push_back({" ", "Next board (any key)", 0, ""});
    }
    steps.push_back({"s", "Surrender (s)", 0, ""});
    return steps;
}

ScriptRun playScript(const RunOptions& options, const std::vector<Step>& steps,
                     const AfterStep& afterStep) {
    ScriptRun run{steps, {}, startSession(options), {}, false};
    run.stepOffsets.push_back(0);
    bool drawn = waitFrameWith(run.session, titlePrompt).has_value();
    readFor(run.session, 20);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) {
            // sendStep stands first so that the key is sent even when an earlier frame was missed.
            drawn = sendStep(run, i) && drawn;
        }
        if (afterStep && run.session.open) {
            afterStep(run.session, steps[i], i);
        }
    }
    run.complete = drawn && WIFEXITED(run.ending.status) && WEXITSTATUS(run.ending.status) == 0;
    return run;
}

WireReport analyseWire(const ScriptRun& run) {
    WireReport report;
    const std::string& output = run.session.output;
    report.totalBytes = output.size();
    VirtualTerminal emulator;
    ShownScreen before = snapshotScreen(emulator);
    LowerBound bound;
    int pen = -1;
    for (const Piece& piece : splitFrames(output, run.stepOffsets)) {
        if (!piece.frame) {
            report.outsideBytes += piece.bytes.size();
            // Bytes between frames still change the emulator's state. `before` stays as it is, so
            // cells they alter count towards the next frame.
            emulator.feed(piece.bytes);
            continue;
        }
        emulator.feed(piece.bytes);
        const ShownScreen after = snapshotScreen(emulator);
        const CursorPlace cursor = snapshotCursor(emulator);
        // The cost keeps a view of the bytes, so the run's output must outlive the report.
        FrameCost cost{stepAt(run, piece.offset), piece.bytes, piece.bracketed};
        cost.fullRepaint = fullRepaintFrame(pen, after);
        cost.rendererRepaint = rendererRepaintFrame(after, cursor);
        cost.lowerBound = lowerBoundFrame(bound, before, after, cursor);
        cost.changedCells = changedCells(before, after);
        report.sawWin = report.sawWin || showsText(after, winMessage);
        report.frames.push_back(cost);
        before = after;
    }
    return report;
}
