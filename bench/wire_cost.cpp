/*
 * Puts byte counts on drawing a terminal frame. VirtualTerminal feeds output to libvterm, and the
 * snapshot functions turn its state into a grid of cells and a cursor place; splitFrames cuts a
 * recorded stream into pieces at its synchronized-update brackets. Three estimates then price a
 * screen: lowerBoundFrame chooses among cursor moves, colour changes and ways of blanking,
 * fullRepaintFrame writes every cell, and rendererRepaintFrame runs the project's own renderer.
 * LowerBound carries cursor and pen from one frame to the next, so frames must be priced in the
 * order they were shown.
 */
#include "wire_cost.h"

#include "frame/cp437.h"
#include "frame/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <vterm.h>

namespace {

constexpr std::string_view beginSync = "\x1b[?2026h";
constexpr std::string_view endSync = "\x1b[?2026l";

// ANSI palette index 0-7 to PC colour (blue and red, cyan and brown swapped).
constexpr std::array<int, 8> pcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives -1 for the default colour, for RGB and for indexes above 15. Bright red, index 9, becomes
// pcColour[1] + 8 = 12. The caller passes `isDefault` because libvterm tests foreground and
// background differently.
int colourOf(const VTermColor& colour, bool isDefault) {
    if (isDefault || !VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15) {
        return -1;
    }
    const int index = colour.indexed.idx;
    return pcColour[static_cast<std::size_t>(index & 7)] + (index & 8);
}

// Rows and columns count from 1 here, as in the escape sequences, and the cells lie row by row:
// (1, 1) is 0 and (2, 1) is benchColumns.
std::size_t at(int row, int column) {
    return static_cast<std::size_t>((row - 1) * benchColumns + (column - 1));
}

bool isBlank(const ShownCell& cell) {
    return cell.ch == ' ';
}

// A blank's foreground cannot be seen.
bool looksSame(const ShownCell& a, const ShownCell& b) {
    return a.ch == b.ch && a.background == b.background &&
           (isBlank(a) || a.foreground == b.foreground);
}

// For n of 0 or more; 0 counts as one digit.
int digits(int n) {
    int count = 1;
    for (; n >= 10; n /= 10) {
        ++count;
    }
    return count;
}

// CSI with one parameter, the default 1 left out.
int csiCost(int n) {
    // ESC, "[" and the final letter make 3 bytes, so moving by 1 costs 3 and by 12 costs 5.
    return 3 + (n == 1 ? 0 : digits(n));
}

int cupCost(int row, int column) {
    // Either parameter may be left out when it is 1, but a column needs its semicolon: (1, 1)
    // costs 3, (5, 1) 4, (1, 40) 6 and (12, 40) 8.
    return 3 + (row == 1 ? 0 : digits(row)) + (column == 1 ? 0 : 1 + digits(column));
}

int utf8Length(char32_t ch) {
    return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

// False after a character in the last column, where `advance` leaves benchColumns + 1; relative
// moves are not priced from there.
bool columnKnown(const LowerBound& state) {
    return state.column >= 1 && state.column <= benchColumns;
}

// Writing the cells from the cursor up to `column` again, or -1 when the pen does
// not suit one of them.
int rewriteCost(const LowerBound& state, const ShownScreen& after, int row, int column) {
    // Rows are drawn from left to right, so the cells passed over already show what `after` holds
    // and writing them again changes nothing. The pen must suit each of them: black background,
    // and the right foreground unless the cell is blank.
    int cost = 0;
    for (int c = state.column; c < column; ++c) {
        const ShownCell& cell = after[at(row, c)];
        if (cell.background != 0 || !state.blackBackground ||
            (!isBlank(cell) && cell.foreground != state.foreground)) {
            return -1;
        }
        cost += utf8Length(cell.ch);
    }
    return cost;
}

// From column 10 to 12, CHA costs 5, CUF 4 and rewriting two ASCII cells 2, so 2 wins. From 5 back
// to 3, CHA and CUB cost 4 each and two backspaces 2.
int moveWithinRow(const LowerBound& state, int column, int rewrite) {
    int best = column == 1 ? 1 : csiCost(column); // CR or CHA
    if (!columnKnown(state)) {
        return best;
    }
    if (column > state.column) {
        best = std::min(best, csiCost(column - state.column)); // CUF
        if (rewrite >= 0) {
            best = std::min(best, rewrite);
        }
    } else {
        const int back = state.column - column;
        best = std::min({best, csiCost(back), back}); // CUB or BS
    }
    return best;
}

// The caller has ruled out equal rows, so `down` is never 0. One row down to column 1 costs 2 as
// CR LF, against 4 for CR with CUD and at least 4 for CUP.
int moveAcrossRows(const LowerBound& state, int row, int column) {
    int best = cupCost(row, column);
    const int down = row - state.row;
    if (column == 1) {
        best = std::min(best, 1 + csiCost(std::abs(down))); // CR, then CUD or CUU
        if (down > 0) {
            best = std::min(best, 2 * down); // CR LF
        }
    }
    if (columnKnown(state) && state.column == column) {
        best = std::min({best, csiCost(std::abs(down)), csiCost(row)}); // CUD, CUU, VPA
    }
    return best;
}

// The shortest way from the cursor to (row, column).
int moveCost(const LowerBound& state, const ShownScreen& after, int row, int column) {
    if (state.row == row && state.column == column) {
        return 0;
    }
    // Row 0 stands for a cursor whose place is not known, so only an absolute move will do.
    if (state.row == 0) {
        return cupCost(row, column);
    }
    if (state.row == row) {
        return std::min(cupCost(row, column),
                        moveWithinRow(state, column, rewriteCost(state, after, row, column)));
    }
    return moveAcrossRows(state, row, column);
}

// One SGR for whatever of foreground and black background is not yet set.
int penCost(LowerBound& state, int foreground, bool needForeground) {
    // Updates `state` as well as pricing it. A foreground or the background alone takes 5 bytes,
    // both together 8 with their semicolon. Without `needForeground` the colour passed in is
    // ignored.
    const bool newForeground = needForeground && foreground != state.foreground;
    const bool newBackground = !state.blackBackground;
    if (!newForeground && !newBackground) {
        return 0;
    }
    if (newForeground) {
        state.foreground = foreground;
    }
    state.blackBackground = true;
    return 3 + (newForeground ? 2 : 0) + (newBackground ? 2 : 0) +
           (newForeground && newBackground ? 1 : 0);
}

void advance(LowerBound& state, int column) {
    // Filling the last column does not wrap at once: the cursor waits at the margin, so its column
    // is recorded as one past the end.
    state.column = column > benchColumns ? benchColumns + 1 : column;
}

bool blankToEnd(const ShownScreen& after, int row, int column) {
    for (int c = column; c <= benchColumns; ++c) {
        if (!isBlank(after[at(row, c)])) {
            return false;
        }
    }
    return true;
}

bool changedAt(const ShownScreen& before, const ShownScreen& after, int row, int column) {
    return !looksSame(before[at(row, column)], after[at(row, column)]);
}

// The first changed column of `row` from `column` on; 81 when there is none.
int nextChanged(const ShownScreen& before, const ShownScreen& after, int row, int column) {
    while (column <= benchColumns && !changedAt(before, after, row, column)) {
        ++column;
    }
    return column;
}

// One way to blank a span: its own bytes and where it leaves the cursor.
struct BlankWay {
    int cost;
    int cursorColumn;
};

// The changed blanks from `first` (the cursor) to `last`, with only blanks between
// them: spaces, ECH or EL (these two leave the cursor where it is), whichever costs
// least together with the move to the next change at `next`.
long drawBlankSpan(LowerBound& state, const ShownScreen& after, int row, int first, int last,
                   int next) {
    const int count = last - first + 1;
    // Set before blanking, since spaces and erasing both fill with the pen's background.
    const long pen = penCost(state, 0, false);
    const std::array<BlankWay, 3> ways = {BlankWay{count, std::min(last + 1, benchColumns + 1)},
                                          BlankWay{csiCost(count), first}, BlankWay{3, first}};
    // EL erases to the end of the row, so it stands last in the array and is left out as soon as
    // something visible follows.
    const std::size_t wayCount = blankToEnd(after, row, first) ? 3 : 2;
    std::size_t chosen = 0;
    long best = -1;
    for (std::size_t i = 0; i < wayCount; ++i) {
        // Each way is tried on a copy, because where it leaves the cursor decides the next move's
        // price. For blanks at 10 to 14 and a change at 20, spaces cost 5 + 4 and ECH 4 + 5; a tie
        // keeps the earlier entry, the spaces.
        LowerBound moved = state;
        moved.column = ways[i].cursorColumn;
        const long total =
            ways[i].cost + (next <= benchColumns ? moveCost(moved, after, row, next) : 0);
        if (best < 0 || total < best) {
            best = total;
            chosen = i;
        }
    }
    state.column = ways[chosen].cursorColumn;
    // The move to `next` only helped to choose; drawRow charges it on arrival, and adding it here
    // would count it twice.
    return pen + ways[chosen].cost;
}

long drawRow(LowerBound& state, const ShownScreen& before, const ShownScreen& after, int row) {
    long cost = 0;
    int column = nextChanged(before, after, row, 1);
    while (column <= benchColumns) {
        const ShownCell& cell = after[at(row, column)];
        cost += moveCost(state, after, row, column);
        state.row = row;
        state.column = column;
        if (!isBlank(cell)) {
            cost += penCost(state, cell.foreground, true) + utf8Length(cell.ch);
            advance(state, column + 1);
            column = nextChanged(before, after, row, column + 1);
            continue;
        }
        int last = column;
        // Runs on over unchanged blanks but ends the span at the last changed one: in a blank run
        // from 10 to 20 with changes at 10, 11 and 15, `last` is 15.
        for (int c = column + 1; c <= benchColumns && isBlank(after[at(row, c)]); ++c) {
            last = changedAt(before, after, row, c) ? c : last;
        }
        const int next = nextChanged(before, after, row, last + 1);
        cost += drawBlankSpan(state, after, row, column, last, next);
        column = next;
    }
    return cost;
}

long drawChanges(LowerBound& state, const ShownScreen& before, const ShownScreen& after) {
    long cost = 0;
    for (int row = 1; row <= benchRows; ++row) {
        cost += drawRow(state, before, after, row);
    }
    return cost;
}

// Background 0 matches a clear done in black, so a blank cell with another background still counts
// as a change after it.
ShownScreen blankScreen() {
    ShownScreen screen;
    screen.fill(ShownCell{' ', -1, 0});
    return screen;
}

// ED 2 on a black background; the cursor does not move.
long clearAndDraw(LowerBound& state, const ShownScreen& after) {
    // CSI 2J is 4 bytes. The pen is priced with it because the clear fills with the current
    // background.
    const long clear = 4 + penCost(state, 0, false);
    return clear + drawChanges(state, blankScreen(), after);
}

// Characters outside printable ASCII are looked up in the code page's upper half; one not found
// there becomes "?".
unsigned char cp437Code(char32_t ch) {
    if (ch >= 32 && ch < 127) {
        return static_cast<unsigned char>(ch);
    }
    const int code = unicodeToCp437High(ch);
    return code < 0 ? '?' : static_cast<unsigned char>(code);
}

} // namespace

VirtualTerminal::VirtualTerminal() {
    vt = vterm_new(benchRows, benchColumns);
    if (vt == nullptr) {
        std::abort();
    }
    vterm_set_utf8(vt, 1);
    // Obtaining the screen creates libvterm's cell buffer, so it must happen before the first
    // `feed`, or earlier output would be missing from the snapshots.
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
}

VirtualTerminal::~VirtualTerminal() {
    vterm_free(vt);
}

void VirtualTerminal::feed(std::string_view bytes) {
    if (!bytes.empty()) {
        vterm_input_write(vt, bytes.data(), bytes.size());
    }
}

CursorPlace snapshotCursor(const VirtualTerminal& terminal) {
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal.vt), &cursor);
    // libvterm counts from 0, the rest of this code from 1.
    return {cursor.row + 1, cursor.col + 1};
}

ShownScreen snapshotScreen(const VirtualTerminal& terminal) {
    ShownScreen screen;
    VTermScreen* vscreen = vterm_obtain_screen(terminal.vt);
    for (int row = 1; row <= benchRows; ++row) {
        for (int column = 1; column <= benchColumns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vscreen, VTermPos{row - 1, column - 1}, &cell);
            ShownCell& shown = screen[at(row, column)];
            // libvterm holds 0 in a cell that was erased or never written; as a space it compares
            // equal to a blank that was written.
            shown.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
            shown.foreground = colourOf(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
            shown.background = colourOf(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
        }
    }
    return screen;
}

namespace {

// Adds output[from, to), written outside brackets, cut at every key sent within it; the
// stretch before anything was drawn is the set-up.
void addUnbracketed(std::vector<Piece>& pieces, std::string_view output, std::size_t from,
                    std::size_t to, const std::vector<std::size_t>& keyOffsets) {
    while (from < to) {
        // upper_bound finds the first key strictly after `from`, so every piece has at least one
        // byte and the loop moves on. From 0 to 100 with keys at 0, 40 and 70 the pieces are 0-40,
        // 40-70 and 70-100. The offsets must be sorted.
        const auto nextKey = std::upper_bound(keyOffsets.begin(), keyOffsets.end(), from);
        const std::size_t end = nextKey == keyOffsets.end() ? to : std::min(*nextKey, to);
        pieces.push_back({from, output.substr(from, end - from), !pieces.empty(), false});
        from = end;
    }
}

} // namespace

std::vector<Piece> splitFrames(std::string_view output,
                               const std::vector<std::size_t>& keyOffsets) {
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    while (pos < output.size()) {
        const std::size_t begin = output.find(beginSync, pos);
        const std::size_t end =
            begin == std::string_view::npos ? begin : output.find(endSync, begin);
        // Taken when no bracket opens any more, and also when one opens but never closes;
        // everything from `pos` on is then handled as unbracketed.
        if (end == std::string_view::npos) {
            break;
        }
        addUnbracketed(pieces, output, pos, begin, keyOffsets);
        const std::size_t body = begin + beginSync.size();
        // The piece's offset is that of the opening bracket, but its bytes leave both brackets
        // out.
        pieces.push_back({begin, output.substr(body, end - body), true, true});
        pos = end + endSync.size();
    }
    // The rest: unbracketed frames up to the restore's CSI ?2026l, then the restore.
    const std::size_t restore = std::min(output.find(endSync, pos), output.size());
    // Without a closing bracket `find` gives npos, which `min` turns into the end of the output:
    // no restore piece follows then.
    addUnbracketed(pieces, output, pos, restore, keyOffsets);
    if (restore < output.size()) {
        pieces.push_back({restore, output.substr(restore), false, false});
    }
    return pieces;
}

namespace {

// The move to where the cursor stands once the frame is drawn.
long placeCursor(LowerBound& state, const ShownScreen& after, CursorPlace cursor) {
    const long cost = moveCost(state, after, cursor.row, cursor.column);
    state.row = cursor.row;
    state.column = cursor.column;
    return cost;
}

} // namespace

long lowerBoundFrame(LowerBound& state, const ShownScreen& before, const ShownScreen& after,
                     CursorPlace cursor) {
    // Nothing is known of the screen at the first frame, so `before` is ignored and clearing is
    // the one way open.
    if (!state.known) {
        state.known = true;
        const long drawn = clearAndDraw(state, after);
        return drawn + placeCursor(state, after, cursor);
    }
    // Both ways are played on copies, as each leaves its own cursor and pen. `state` takes over
    // the cheaper one's, which the next frame's price depends on; a tie goes to drawing the
    // changes.
    LowerBound changes = state;
    long changeCost = drawChanges(changes, before, after);
    changeCost += placeCursor(changes, after, cursor);
    LowerBound cleared = state;
    long clearCost = clearAndDraw(cleared, after);
    clearCost += placeCursor(cleared, after, cursor);
    state = changeCost <= clearCost ? changes : cleared;
    return std::min(changeCost, clearCost);
}

// `pen` is the foreground left by the previous frame, negative before the first, and is carried on
// through the reference.
long fullRepaintFrame(int& pen, const ShownScreen& screen) {
    long cost = 0;
    if (pen < 0) {
        cost += 8; // CSI 37;40m: the background is black from here on
        pen = 7;
    }
    for (int row = 1; row <= benchRows; ++row) {
        cost += cupCost(row, 1);
        for (int column = 1; column <= benchColumns; ++column) {
            const ShownCell& cell = screen[at(row, column)];
            // A blank needs no colour change, so the pen stays as it is across spaces; any other
            // change costs 5 bytes, CSI 3xm.
            if (!isBlank(cell) && cell.foreground != pen) {
                cost += 5;
                pen = cell.foreground;
            }
            cost += utf8Length(cell.ch);
        }
    }
    return cost;
}

long rendererRepaintFrame(const ShownScreen& screen, CursorPlace cursor) {
    ScreenModel model;
    model.cursorVisible = false;
    model.cursorRow = cursor.row;
    model.nextColumn = cursor.column;
    for (int row = 1; row <= benchRows; ++row) {
        for (int column = 1; column <= benchColumns; ++column) {
            const ShownCell& shown = screen[at(row, column)];
            Cell& cell = model.at({row, column});
            cell.code = cp437Code(shown.ch);
            // Snapshot colours may be -1, which an unsigned cell cannot hold: the foreground falls
            // back to 7 and the background to 0.
            cell.foreground =
                static_cast<unsigned char>(shown.foreground < 0 ? 7 : shown.foreground);
            cell.background = static_cast<unsigned char>(std::max(shown.background, 0));
        }
    }
    TerminalView view;
    invalidateView(view, {benchRows, benchColumns});
    const std::string bytes = renderFrame(view, model);
    // `min` keeps the unsigned subtraction from wrapping round if the output is shorter than the
    // brackets.
    return static_cast<long>(bytes.size() - std::min(bytes.size(), bracketBytes));
}

// Uses looksSame, so a blank whose foreground alone differs is not counted.
int changedCells(const ShownScreen& before, const ShownScreen& after) {
    int count = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        count += looksSame(before[i], after[i]) ? 0 : 1;
    }
    return count;
}

std::string escaped(std::string_view bytes, std::size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t cut = std::min(bytes.size(), limit);
    // Continuation bytes have the form 10xxxxxx. With a limit of 4, "abc" followed by a three-byte
    // character is cut at 6, which keeps that character whole, so the result may run a little past
    // `limit`.
    while (cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
        ++cut; // not in the middle of a character
    }
    std::string out;
    for (std::size_t i = 0; i < cut; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b) {
            out += "\\e";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '|') {
            // A bare "|" would end the cell in a Markdown table.
            out += "\\|";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The ellipsis appears only when bytes were really left out.
    if (bytes.size() > cut) {
        out += "…";
    }
    return out;
}
