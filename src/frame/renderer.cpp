// The renderer: cells as a terminal shows them, the cost of each move and control
// sequence, rows drawn where they differ, whole frames, the notice of a small terminal,
// the width probe, the release and the hand-back.
#include "frame/renderer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view beginSync = "\x1b[?2026h";
constexpr std::string_view endSync = "\x1b[?2026l";
constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view hideCursor = "\x1b[?25l";
// What a terminal the game takes over is set to, again at every repaint of the whole of
// it: the cursor hidden, autowrap off; and the normal character set, where the glyphs
// use the line graphics too.
constexpr std::string_view setupModes = "\x1b[?25l\x1b[?7l";
constexpr std::string_view normalSet = "\x1b(B";
constexpr std::string_view lineGraphicsSet = "\x1b(0";
// What every hand-back ends with: synchronized output ended, colours reset, autowrap on,
// the cursor shown; and the normal character set, where the glyphs use the line graphics.
constexpr std::string_view release = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
constexpr std::string_view releaseFromLineGraphics = "\x1b[?2026l\x1b(B\x1b[0m\x1b[?7h\x1b[?25h";
// The width probe: a line character written on row 2 (a report from row 1 would read as a
// key), then a request for the cursor's position.
constexpr Position probePlace = {2, 1};
constexpr unsigned char probeCode = 0xCD; // ═
constexpr std::string_view reportCursor = "\x1b[6n";
constexpr std::string_view notice = "Please make this window at least 80 columns by 24 rows.";
constexpr int minimumRows = 24;
// An incremental paint longer than this is weighed against clearing and redrawing.
constexpr std::size_t repaintWorthTrying = 64;
// Bytes this few reach the terminal in one piece, which it takes in one read: it never
// shows half of them (the echo of M and the guess field blanked, say).
constexpr std::size_t oneReadBytes = 64;

// What the view records as the background of a cell that a terminal without bce erased:
// its own, which is no colour of the game's.
constexpr unsigned char ownBackground = 0xFF;

// PC colour 0-7 to ANSI colour: the PC has blue at 1 and red at 4, ANSI the other way.
constexpr std::array<int, 8> ansiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// A paint under way: the model to show, the bytes so far, and the terminal as those
// bytes leave it.
struct Paint {
    TerminalView& view;
    const ScreenModel& wanted;
    std::string out;
};

// ---- Cells

// A cell as the terminal shows it: code 0 goes out as a space, a blinking foreground
// as its plain colour, a bright background as its dark one.
Cell shown(Cell cell) {
    if (cell.code == 0) {
        cell.code = ' ';
    }
    cell.foreground = static_cast<unsigned char>(cell.foreground & 15);
    cell.background = static_cast<unsigned char>(cell.background & 7);
    return cell;
}

bool isBlank(const Cell& cell) {
    return cell.code == ' ';
}

// Nobody sees a blank's foreground, so it is not worth a colour change.
bool looksSame(const Cell& a, const Cell& b) {
    return a.code == b.code && a.background == b.background &&
           (isBlank(a) || a.foreground == b.foreground);
}

Cell& shownAt(TerminalView& view, Position where) {
    return view.cells[ScreenModel::index(where)];
}

Cell wantedAt(const Paint& paint, Position where) {
    return shown(paint.wanted.at(where));
}

bool changed(const Paint& paint, Position where) {
    return !looksSame(shownAt(paint.view, where), wantedAt(paint, where));
}

// The first column from `from` on along its row that needs drawing; 81 when none does.
int nextChange(const Paint& paint, Position from) {
    int column = from.column;
    while (column <= screenColumns && !changed(paint, {from.row, column})) {
        ++column;
    }
    return column;
}

// The model's rows that the terminal has room for.
int visibleRows(const TerminalView& view) {
    return std::min(view.size.rows, screenRows);
}

// ---- Control sequences and what they cost

int digits(int n) {
    int count = 1;
    for (; n >= 10; n /= 10) {
        ++count;
    }
    return count;
}

void appendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

// A control sequence with one parameter, left out when it is the default 1.
void appendCsi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) {
        appendNumber(out, n);
    }
    out += final;
}

int csiCost(int n) {
    return 3 + (n == 1 ? 0 : digits(n));
}

void appendCup(std::string& out, Position to) {
    out += "\x1b[";
    if (to.row != 1) {
        appendNumber(out, to.row);
    }
    if (to.column != 1) {
        out += ';';
        appendNumber(out, to.column);
    }
    out += 'H';
}

// Whether `cell` can be written without an SGR first.
bool penFits(const TerminalView& view, const Cell& cell) {
    return view.pen && cell.background == view.pen->background &&
           (isBlank(cell) || cell.foreground == view.pen->foreground);
}

// One SGR for whatever of the two colours differs; never bold for bright.
void setPen(Paint& paint, Pen pen) {
    const std::optional<Pen>& now = paint.view.pen;
    const bool newForeground = !now || pen.foreground != now->foreground;
    const bool newBackground = !now || pen.background != now->background;
    if (!newForeground && !newBackground) {
        return;
    }
    paint.out += "\x1b[";
    if (newForeground) {
        const auto plain = static_cast<std::size_t>(pen.foreground & 7);
        appendNumber(paint.out, (pen.foreground >= 8 ? 90 : 30) + ansiColour[plain]);
    }
    if (newForeground && newBackground) {
        paint.out += ';';
    }
    if (newBackground) {
        appendNumber(paint.out, 40 + ansiColour[static_cast<std::size_t>(pen.background)]);
    }
    paint.out += 'm';
    paint.view.pen = pen;
}

// The pen for `cell`; a blank keeps the foreground the terminal has.
void penFor(Paint& paint, const Cell& cell) {
    const std::optional<Pen>& now = paint.view.pen;
    const int foreground = isBlank(cell) && now ? now->foreground : cell.foreground;
    setPen(paint, {foreground, cell.background});
}

// ---- Character sets

// Selects the set of a glyph `inLineGraphics` or not (the DEC special graphics set or the
// normal one), unless it is selected.
void selectSet(std::string& out, TerminalView& view, bool inLineGraphics) {
    if (view.lineGraphicsSelected != inLineGraphics) {
        out += inLineGraphics ? lineGraphicsSet : normalSet;
        view.lineGraphicsSelected = inLineGraphics;
    }
}

// The normal set, as the terminal has it between frames.
void selectNormalSet(std::string& out, TerminalView& view) {
    selectSet(out, view, false);
}

// Whether writing `cell` needs a change of set first. A blank is a blank in both.
bool needsSet(const TerminalView& view, const Cell& cell, bool lineGraphicsSelected) {
    return !isBlank(cell) && view.glyphs[cell.code].inLineGraphics != lineGraphicsSelected;
}

// ---- Cursor moves

// Writes `cell` at the cursor, which must be known and on `row`.
void put(Paint& paint, int row, const Cell& cell) {
    TerminalView& view = paint.view;
    const Glyph& glyph = view.glyphs[cell.code];
    if (!isBlank(cell)) {
        selectSet(paint.out, view, glyph.inLineGraphics);
    }
    paint.out += glyph.text();
    Position& cursor = *view.cursor;
    shownAt(view, {row, cursor.column}) = cell;
    if (++cursor.column > screenColumns) {
        // Terminals disagree on where the cursor stands after the last column: from
        // here on only an absolute move is safe.
        view.cursor.reset();
    }
}

// Bytes to write the cells from `from` up to column `to` again, or -1 when the pen does
// not fit one of them.
int rewriteCost(const Paint& paint, Position from, int to) {
    int cost = 0;
    bool selected = paint.view.lineGraphicsSelected;
    for (int c = from.column; c < to; ++c) {
        const Cell cell = wantedAt(paint, {from.row, c});
        if (!penFits(paint.view, cell)) {
            return -1;
        }
        const Glyph& glyph = paint.view.glyphs[cell.code];
        if (needsSet(paint.view, cell, selected)) {
            cost += static_cast<int>(normalSet.size());
            selected = glyph.inLineGraphics;
        }
        cost += glyph.length;
    }
    return cost;
}

int cupCost(Position to) {
    return 3 + (to.row == 1 ? 0 : digits(to.row)) + (to.column == 1 ? 0 : 1 + digits(to.column));
}

// A move along the cursor's row.
enum class Along { stay, carriageReturn, backspaces, cha, cuf, rewrite };

struct AlongMove {
    Along kind = Along::stay;
    int cost = 0;
};

// The cheapest move from `from` to column `to` of the same row.
AlongMove cheapestAlong(const Paint& paint, Position from, int to) {
    if (from.column == to) {
        return {};
    }
    AlongMove best{Along::cha, csiCost(to)};
    auto consider = [&best](Along kind, int cost) {
        if (cost >= 0 && cost < best.cost) {
            best = {kind, cost};
        }
    };
    if (to == 1) {
        consider(Along::carriageReturn, 1);
    }
    if (to < from.column) {
        consider(Along::backspaces, from.column - to);
    } else {
        consider(Along::cuf, csiCost(to - from.column));
        const int rewrite = rewriteCost(paint, from, to);
        if (rewrite >= 0 && rewrite <= best.cost) {
            best = {Along::rewrite, rewrite};
        }
    }
    return best;
}

// Sends `move`, worked out by cheapestAlong, to `to` on the cursor's row.
void moveAlong(Paint& paint, Position to, AlongMove move) {
    TerminalView& view = paint.view;
    const int column = to.column;
    switch (move.kind) {
    case Along::stay:
        break;
    case Along::carriageReturn:
        paint.out += '\r';
        break;
    case Along::backspaces:
        paint.out.append(static_cast<std::size_t>(view.cursor->column - column), '\b');
        break;
    case Along::cha:
        appendCsi(paint.out, column, 'G');
        break;
    case Along::cuf:
        appendCsi(paint.out, column - view.cursor->column, 'C');
        break;
    case Along::rewrite:
        while (view.cursor->column < column) {
            put(paint, to.row, wantedAt(paint, {to.row, view.cursor->column}));
        }
        return;
    }
    view.cursor->column = column;
}

// CUD, CUU or VPA, whichever is shortest, to `row` in the same column.
void moveUpOrDown(Paint& paint, int row) {
    const int distance = row - paint.view.cursor->row;
    if (csiCost(row) < csiCost(std::abs(distance))) {
        appendCsi(paint.out, row, 'd');
    } else {
        appendCsi(paint.out, std::abs(distance), distance > 0 ? 'B' : 'A');
    }
    paint.view.cursor->row = row;
}

// The cheapest way there: along the row, up or down and then along, or CUP.
void moveTo(Paint& paint, Position to) {
    TerminalView& view = paint.view;
    if (view.cursor == to) {
        return;
    }
    if (view.cursor && view.cursor->row == to.row) {
        moveAlong(paint, to, cheapestAlong(paint, *view.cursor, to.column));
        return;
    }
    if (view.cursor) {
        const int vertical =
            std::min(csiCost(to.row), csiCost(std::abs(to.row - view.cursor->row)));
        const AlongMove along = cheapestAlong(paint, {to.row, view.cursor->column}, to.column);
        if (vertical + along.cost < cupCost(to)) {
            moveUpOrDown(paint, to.row);
            moveAlong(paint, to, along);
            return;
        }
    }
    appendCup(paint.out, to);
    view.cursor = to;
}

// ---- Drawing rows

// Bytes of a forward move along a row, as moveTo would send at most.
int forwardCost(int from, int to) {
    return to > screenColumns || to == from ? 0 : csiCost(to - from);
}

// Records the cells from `first` to column `last` as blanked in the current pen.
void markBlank(Paint& paint, Position first, int last) {
    const Pen pen = *paint.view.pen;
    const Cell blank{' ', static_cast<unsigned char>(pen.foreground),
                     static_cast<unsigned char>(pen.background)};
    for (int c = first.column; c <= last; ++c) {
        shownAt(paint.view, {first.row, c}) = blank;
    }
}

// A blank that one erase in `blank`'s background covers.
bool sameBlank(const Cell& cell, const Cell& blank) {
    return isBlank(cell) && cell.background == blank.background;
}

// The blanks from `from` on along its row, as spaces, ECH or EL, whichever is shortest.
// Returns the column after them.
int drawBlanks(Paint& paint, Position from) {
    const int row = from.row;
    const int column = from.column;
    const Cell blank = wantedAt(paint, from);
    int end = column;
    int lastChanged = column;
    while (end < screenColumns && sameBlank(wantedAt(paint, {row, end + 1}), blank)) {
        ++end;
        if (changed(paint, {row, end})) {
            lastChanged = end;
        }
    }
    moveTo(paint, from);
    penFor(paint, blank);
    const int count = lastChanged - column + 1;
    const int next = nextChange(paint, {row, end + 1});
    // EL reaches the terminal's right edge: beyond column 80 only black is right.
    const bool lineMayEnd = blank.background == 0 || paint.view.size.columns == screenColumns;
    if (end == screenColumns && next > screenColumns && lineMayEnd && count > 3) {
        paint.out += "\x1b[K";
        markBlank(paint, from, screenColumns);
        return screenColumns + 1;
    }
    if (csiCost(count) + forwardCost(column, next) < count + forwardCost(column + count, next)) {
        appendCsi(paint.out, count, 'X');
        markBlank(paint, from, lastChanged);
        return lastChanged + 1;
    }
    for (int c = column; c <= lastChanged; ++c) {
        put(paint, row, wantedAt(paint, {row, c}));
    }
    return lastChanged + 1;
}

// Draws the cells of `row` that differ from what the terminal shows.
void drawRow(Paint& paint, int row) {
    int column = nextChange(paint, {row, 1});
    while (column <= screenColumns) {
        const Cell cell = wantedAt(paint, {row, column});
        // Without bce an erase leaves the terminal's own background: a blank is written.
        if (isBlank(cell) && paint.view.erasesInColour) {
            column = drawBlanks(paint, {row, column});
        } else {
            moveTo(paint, {row, column});
            penFor(paint, cell);
            put(paint, row, cell);
            ++column;
        }
        column = nextChange(paint, {row, column});
    }
}

// ---- Frames

// The whole terminal blank, black where it erases in the current colours, and the cursor
// home.
void clearTerminal(std::string& out, TerminalView& view) {
    out += "\x1b[H\x1b[0;37;40m\x1b[2J";
    view.pen = Pen{7, 0};
    view.cursor = Position{1, 1};
    const unsigned char background = view.erasesInColour ? 0 : ownBackground;
    view.cells.fill(Cell{' ', 7, background});
}

// What drawCells starts from: the cells the terminal shows, or a terminal it clears.
enum class Start { asShown, fromClear };

// Whether the model's `row` has stayed as it was when the terminal's row was last drawn
// from it: most rows of a frame have, and this spares looking at their cells one by one.
bool unchangedSinceDrawn(const ScreenModel& wanted, int row) {
    return !wanted.changedRows[static_cast<std::size_t>(row - 1)];
}

// The bytes that bring the terminal's cells to `wanted`.
std::string drawCells(TerminalView& view, const ScreenModel& wanted, Start start) {
    Paint paint{view, wanted, {}};
    if (start == Start::fromClear) {
        clearTerminal(paint.out, view);
    }
    for (int row = 1; row <= visibleRows(view); ++row) {
        if (start == Start::fromClear || !unchangedSinceDrawn(wanted, row)) {
            drawRow(paint, row);
        }
    }
    return std::move(paint.out);
}

// The cursor where the model has it, shown or hidden as the model has it: screen readers,
// magnifiers and input methods follow it even hidden. Past the end of a row it stands in
// the row's last column.
void placeCursor(Paint& paint) {
    const ScreenModel& wanted = paint.wanted;
    moveTo(paint, {std::min(wanted.cursorRow, visibleRows(paint.view)),
                   std::min(wanted.nextColumn, screenColumns)});
    if (wanted.cursorVisible != paint.view.cursorVisible) {
        paint.out += wanted.cursorVisible ? showCursor : hideCursor;
    }
    paint.view.cursorVisible = wanted.cursorVisible;
}

// The modes a whole repaint starts from; it trusts none of them.
std::string wholeSetup(TerminalView& view) {
    std::string out(setupModes);
    if (view.glyphs.usesLineGraphics) {
        out += normalSet;
    }
    view.lineGraphicsSelected = false;
    return out;
}

// How many rows hold a cell that the terminal does not show as `wanted` has it.
int rowsToChange(TerminalView& view, const ScreenModel& wanted) {
    const Paint paint{view, wanted, {}};
    int rows = 0;
    for (int row = 1; row <= visibleRows(view); ++row) {
        rows += !unchangedSinceDrawn(wanted, row) && nextChange(paint, {row, 1}) <= screenColumns;
    }
    return rows;
}

// Paints the board: the changed cells, or a repaint when that is shorter. `canTear` is
// set when the terminal could show the frame half drawn: a repaint, or changes on more
// than one row. A single row is drawn left to right in one run, so its middle states are
// never worse than the old row or the new.
std::string paintBoard(TerminalView& view, const ScreenModel& wanted, bool& canTear) {
    const bool whole = !view.known;
    canTear = whole || rowsToChange(view, wanted) > 1;
    // The changes are drawn on `view` itself: copying it costs more than the usual frame.
    // Of the terminal before them, a repaint needs only the character set chosen; it
    // clears the rest.
    const bool lineGraphicsBefore = view.lineGraphicsSelected;
    std::string out = drawCells(view, wanted, whole ? Start::fromClear : Start::asShown);
    if (!whole && out.size() > repaintWorthTrying) {
        TerminalView fresh = view;
        fresh.lineGraphicsSelected = lineGraphicsBefore;
        std::string repaint = drawCells(fresh, wanted, Start::fromClear);
        if (repaint.size() < out.size()) {
            out.swap(repaint);
            view = fresh;
            canTear = true;
        }
    }
    // A repaint does not know whether the cursor shows; a visible one is hidden while
    // the cells change under it.
    if (whole) {
        out.insert(0, wholeSetup(view));
        view.cursorVisible = false;
    } else if (!out.empty() && view.cursorVisible) {
        out.insert(0, hideCursor);
        view.cursorVisible = false;
    }
    Paint paint{view, wanted, std::move(out)};
    placeCursor(paint);
    selectNormalSet(paint.out, view);
    view.known = true;
    return std::move(paint.out);
}

// Greedy word wrap; a word longer than the width is cut.
std::vector<std::string> wrapText(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find(' ', start), text.size());
        std::string_view word = text.substr(start, end - start);
        start = end + 1;
        while (word.size() > width) {
            if (!line.empty()) {
                lines.push_back(std::move(line));
                line.clear();
            }
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += word;
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// The notice's lines as a terminal too small for the board shows them.
std::vector<std::string> noticeLines(const TerminalView& view) {
    if (view.size.columns <= 0) {
        return {};
    }
    std::vector<std::string> lines = wrapText(notice, static_cast<std::size_t>(view.size.columns));
    lines.resize(std::min(lines.size(), static_cast<std::size_t>(std::max(view.size.rows, 0))));
    return lines;
}

// The notice of a terminal too small for the board, once per size.
std::string paintNotice(TerminalView& view) {
    if (view.known) {
        return {};
    }
    std::string out = wholeSetup(view);
    clearTerminal(out, view);
    const std::vector<std::string> lines = noticeLines(view);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) { // the clear left the cursor home
            appendCup(out, {static_cast<int>(i) + 1, 1});
        }
        out += lines[i];
    }
    view.cursor.reset(); // the last line may have ended in the last column
    view.cursorVisible = false;
    view.known = true;
    return out;
}

// The width probe's bytes: the line character at its place, then the request.
std::string probeBytes(TerminalView& view) {
    std::string out;
    appendCup(out, probePlace);
    const Glyph& glyph = view.glyphs[probeCode];
    selectSet(out, view, glyph.inLineGraphics);
    out += glyph.text();
    selectNormalSet(out, view);
    out += reportCursor;
    return out;
}

} // namespace

void invalidateView(TerminalView& view, GridSize size) {
    view.known = false;
    view.lineGraphicsSelected = false;
    view.size = size;
    view.cursor.reset();
    view.pen.reset();
}

bool viewShowsNotice(const TerminalView& view) {
    return view.size.rows < minimumRows || view.size.columns < screenColumns;
}

bool probeShowsWide(TerminalView& view, int row, int column) {
    if (view.probe != WidthProbe::sent) {
        return false;
    }
    view.probe = WidthProbe::answered;
    return row == probePlace.row && column > probePlace.column + 1;
}

std::string renderFrame(TerminalView& view, const ScreenModel& wanted) {
    const bool whole = !view.known;
    bool canTear = false;
    std::string body;
    if (viewShowsNotice(view)) {
        body = paintNotice(view);
        canTear = !body.empty(); // a notice clears the terminal first
    } else {
        body = paintBoard(view, wanted, canTear);
    }
    body.append(static_cast<std::size_t>(std::max(wanted.bells, 0)), '\a');
    std::string frame;
    if (whole && view.probe == WidthProbe::due) {
        frame = probeBytes(view); // the frame's clear wipes it
        view.probe = WidthProbe::sent;
    }
    if (body.empty() || !canTear || body.size() <= oneReadBytes) {
        return frame + body;
    }
    frame.reserve(frame.size() + beginSync.size() + body.size() + endSync.size());
    frame += beginSync;
    frame += body;
    frame += endSync;
    return frame;
}

std::string_view renderRelease(const GlyphTable& glyphs) {
    return glyphs.usesLineGraphics ? releaseFromLineGraphics : release;
}

namespace {

// The row below the last one that the terminal shows anything on: the shell's prompt
// goes there, under the board.
int rowBelowTheScreen(const TerminalView& view) {
    if (viewShowsNotice(view)) {
        return static_cast<int>(noticeLines(view).size()) + 1;
    }
    int last = 0;
    for (int row = 1; row <= visibleRows(view); ++row) {
        for (int column = 1; column <= screenColumns; ++column) {
            const Cell& cell = view.cells[ScreenModel::index({row, column})];
            if (!isBlank(cell) || (cell.background != 0 && cell.background != ownBackground)) {
                last = row;
                break;
            }
        }
    }
    return last + 1;
}

} // namespace

std::string renderHandBack(const TerminalView& view, const ScreenModel& model) {
    std::string out;
    const int lastRow = std::max(view.size.rows, 1);
    if (!view.known) { // nothing drawn: the cursor where the model has it
        const int lastColumn = std::max(std::min(view.size.columns, screenColumns), 1);
        appendCup(out, {std::clamp(model.cursorRow, 1, lastRow),
                        std::clamp(model.nextColumn, 1, lastColumn)});
        return out;
    }
    const int below = rowBelowTheScreen(view);
    if (below <= lastRow) {
        appendCup(out, {below, 1});
        out += "\x1b[0m\x1b[J"; // on a light background the board's black ends with it
        return out;
    }
    // Something on the last row: a new line below it, in the terminal's own colours.
    appendCup(out, {lastRow, 1});
    out += "\x1b[0m\r\n";
    return out;
}
