// The fixed game the benchmark plays, one key at a time, and what it does to the wire.
#pragma once

#include "pty_session.h"
#include "wire_cost.h"

#include <functional>
#include <string>
#include <vector>

// The frozen clock of the scripted game; the first game's code is then 4881 and the
// second's 4787 (after the hints the script takes).
inline constexpr const char* scriptClock = "2026-12-01 10:00:37";
inline constexpr const char* titlePrompt = "Press enter/return to continue.";

struct Step {
    std::string key;     // empty for the start, which shows the title
    std::string phase;   // what the step belongs to, for the table
    int turn = 0;        // 1 to 15 within the lost game, else 0
    std::string waitsAt; // the first time the key leads to one of the game's waits, its name
};

// Title, instructions, two hints, fifteen wrong guesses (with Backspace edits and a
// short guess), a won game when `withWin`, then a surrender. It passes through every
// wait a player can reach.
std::vector<Step> gameScript(bool withWin);

struct ScriptRun {
    std::vector<Step> steps;
    std::vector<std::size_t> stepOffsets; // output size when each key was sent
    Session session;
    Ending ending;
    bool complete = false; // every step drew its frame and the game ended
};

// Called once the frame of step `index` has arrived (0: the title).
using AfterStep = std::function<void(Session& session, const Step& step, std::size_t index)>;

ScriptRun playScript(const RunOptions& options, const std::vector<Step>& steps,
                     const AfterStep& afterStep = {});

// One frame and what the references would have sent for the same screen.
struct FrameCost {
    std::size_t step = 0;
    std::string_view body; // without the brackets
    bool bracketed = true;
    long fullRepaint = 0;
    long rendererRepaint = 0;
    long lowerBound = 0;
    int changedCells = 0;
};

struct WireReport {
    std::vector<FrameCost> frames;
    std::size_t totalBytes = 0;
    std::size_t outsideBytes = 0; // set-up and restore, between frames
    bool sawWin = false;          // the won game's screen showed the win message
};

WireReport analyseWire(const ScriptRun& run);
