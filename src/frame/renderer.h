// Puts the screen model on an ECMA-48 terminal: works out what differs between what
// the terminal shows and what the model holds, and the bytes that mend it.
#pragma once

#include "frame/charset.h"
#include "frame/screen_model.h"

#include <optional>
#include <string>
#include <string_view>

// The question put to the terminal once, with its first whole repaint: how many cells
// does a line character take? The cursor position it reports after one tells.
enum class WidthProbe {
    none,     // not to be asked (the console sets `due` when it can read the answer)
    due,      // goes out with the next whole repaint
    sent,     // waiting for the first cursor report
    answered, // later reports are not the answer
};

// The colours the terminal writes in, as PC colour numbers: foreground 0 to 15, background
// 0 to 7.
struct Pen {
    int foreground;
    int background;
};

// What the terminal is showing, as far as we know it, and how it draws.
struct TerminalView {
    std::array<Cell, screenCells> cells{};
    bool known = false; // false: the terminal's contents are unknown, repaint all
    GridSize size = screenSize;
    std::optional<Position> cursor; // none: where it stands is unknown
    std::optional<Pen> pen;         // none: the colours are unknown
    bool cursorVisible = false;
    // The DEC special graphics set is selected; between frames it never is.
    bool lineGraphicsSelected = false;
    GlyphTable glyphs = utf8Glyphs();    // the bytes of each code; kept by invalidateView
    WidthProbe probe = WidthProbe::none; // kept by invalidateView
    // The terminal erases in the current background (terminfo's bce). One that does not
    // erases in its own colours: then every blank that must be black is written as a space
    // in black. Kept by invalidateView.
    bool erasesInColour = true;
};

// Forget what the terminal shows (start, resize, Ctrl+L): the next frame repaints it
// whole, from its modes (cursor hidden, autowrap off, the normal character set) up.
void invalidateView(TerminalView& view, GridSize size);

// Whether the cursor position the terminal reported (`row`, `column`) answers the width
// probe and says its line character took two cells. Only the first report after the
// probe is its answer.
bool probeShowsWide(TerminalView& view, int row, int column);

// Whether a terminal of the view's size is too small for the board: it shows a notice
// instead, asking for one of at least 80x24.
bool viewShowsNotice(const TerminalView& view);

// The bytes that make the terminal show `wanted`, and sound its bells; empty when
// nothing differs. A frame that could tear (more than one row, more than a few bytes,
// or a repaint) is bracketed in synchronized output. The cursor, shown or hidden, ends
// where the model has it (a screen reader follows even a hidden one). Updates `view`. A
// terminal under 80x24 gets a short notice instead of the board. A due width probe goes
// out before the first whole repaint, which wipes it.
std::string renderFrame(TerminalView& view, const ScreenModel& wanted);

// What every hand-back of the terminal ends with, whatever the game was doing: the end of
// synchronized output (a frame may have been cut short), the normal character set where
// `glyphs` use another, colours reset, autowrap on, the cursor shown. Constant bytes that
// last the whole run, so that a crash handler can send them too.
std::string_view renderRelease(const GlyphTable& glyphs = utf8Glyphs());

// What a hand-back sends before the release: the cursor to column 1 of the row below the
// last row that shows anything, where the shell's prompt does not overwrite the board, and
// the rows from there down in the terminal's own colours again.
std::string renderHandBack(const TerminalView& view, const ScreenModel& model);
