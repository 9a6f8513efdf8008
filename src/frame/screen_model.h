// The console's screen: 25 rows of 80 code page 437 cells, a cursor and the current
// colours, with the rules by which text is written. Knows nothing of terminals.
#pragma once

#include "frame/grid.h"

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

constexpr int screenRows = 25;
constexpr int screenColumns = 80;
constexpr GridSize screenSize{screenRows, screenColumns};
constexpr std::size_t screenCells = std::size_t{screenRows} * screenColumns;
// The last row that scrolls; row 25 stays put.
constexpr int scrollBottom = 24;

// Whether a line end follows what is written.
enum class Ending { none, lineEnd };

struct Cell {
    unsigned char code = ' ';
    unsigned char foreground = 7; // 0 to 31
    unsigned char background = 0; // 0 to 15
    bool operator==(const Cell&) const = default;
};

struct ScreenModel {
    std::array<Cell, screenCells> cells{};
    int cursorRow = 1;
    // Where the next character goes; 81 past a full row, once column 80 has been written.
    // cursorColumn() gives 1 there.
    int nextColumn = 1;
    bool cursorVisible = true;
    int foreground = 7;
    int background = 0;
    int bells = 0; // bells sounded and not yet sent out

    // When set, every character written (as UTF-8) and every line end ("\r\n") is also
    // appended here: the plain stream for output that is not a terminal.
    bool keepStream = false;
    std::string stream;

    // Set whenever a cell, the cursor's visibility or the bell count changes, and by every
    // locate (screen readers follow even a hidden cursor); cleared by markDrawn.
    bool dirty = false;
    // The rows whose cells may have changed since the screen was last put on a terminal,
    // bit 0 for row 1: a cell reached for writing marks its row. Cleared by markDrawn; a
    // row not marked is drawn as it stands.
    std::bitset<screenRows> changedRows = std::bitset<screenRows>{}.set();

    // For whoever puts the screen on a terminal, once it has: nothing is left to draw, and
    // no row has changed since (a terminal due for a whole repaint gets every row anyway).
    void markDrawn() {
        dirty = false;
        changedRows.reset();
    }

    Cell& at(Position where) {
        changedRows[static_cast<std::size_t>(where.row - 1)] = true;
        return cells[index(where)];
    }
    const Cell& at(Position where) const { return cells[index(where)]; }
    static std::size_t index(Position where) {
        return static_cast<std::size_t>(where.row - 1) * screenColumns +
               static_cast<std::size_t>(where.column - 1);
    }

    // The console's operations on the model, by the same names; they take their arguments
    // already checked: rows 1 to 25, columns 1 to 80, foreground 0 to 31, background 0
    // to 15.
    void clearScreen();
    void locate(std::optional<int> row, std::optional<int> column, std::optional<bool> visible);
    void setColour(int newForeground, std::optional<int> newBackground);
    void printText(std::string_view text);
    void printLine(std::string_view text);
    void printUsing(std::string_view format, double value, Ending ending);
    int cursorColumn() const;

    // One line end, scrolling rows 1 to 24 when the cursor is at their bottom or on row 25.
    void lineEnd();
};

// The characters printUsing writes for `value` in a field of `width` "#".
std::string formatUsing(int width, double value);
