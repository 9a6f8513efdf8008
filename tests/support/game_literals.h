// What the tests know of the game beforehand, each written once: the frozen clock that
// makes its codes known, the title's prompt, and the bytes every hand-back ends with.
#pragma once

#include <string_view>

// A local time for libfaketime (RunOptions::fakeTime) at which the first code is 4881.
constexpr const char* frozenClock = "2024-12-01 10:00:37";

// The last line of the title screen, and of the rules page.
constexpr std::string_view titlePrompt = "Press enter/return to continue.";

// What every hand-back ends with: synchronized output ended, colours reset, autowrap on,
// the cursor shown.
constexpr std::string_view releaseBytes = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
// The same where the game draws the frames in the terminal's line graphics (a Latin-1
// locale): the normal character set selected after the end of synchronized output.
constexpr std::string_view lineGraphicsReleaseBytes = "\x1b[?2026l\x1b(B\x1b[0m\x1b[?7h\x1b[?25h";
