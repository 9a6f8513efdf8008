/*
 * Turns text and cursor commands into changes to the cell grid. Printed text passes through one
 * character rule, which either acts on a control code or stores a glyph in the current colours and
 * advances the cursor. A full row stays full until something more is written, so the line end
 * happens late, and scrolling happens only inside the line end. Cell changes raise the dirty flag,
 * and the optional plain stream receives glyphs and line ends but no cursor moves or clears.
 */
#include "frame/screen_model.h"

#include "frame/cp437.h"

#include <algorithm>
#include <cmath>

namespace {

// ---- Writing characters

// A blank in the current colours, as clearing and scrolling leave it.
Cell blankCell(const ScreenModel& screen) {
    return Cell{' ', static_cast<unsigned char>(screen.foreground),
                static_cast<unsigned char>(screen.background)};
}

// Puts `code` in the cell at the cursor, with a line end first when the row is full.
void putGlyph(ScreenModel& screen, unsigned char code) {
    // After column 80 is written nextColumn is 81, and only the next glyph breaks the line.
    // Filling row 24 to its end therefore does not scroll yet.
    if (screen.nextColumn > screenColumns) {
        lineEnd(screen);
    }
    screen.at({screen.cursorRow, screen.nextColumn}) =
        Cell{code, static_cast<unsigned char>(screen.foreground),
             static_cast<unsigned char>(screen.background)};
    ++screen.nextColumn;
    screen.dirty = true;
    if (screen.keepStream) {
        appendCp437(screen.stream, code);
    }
}

void cursorRight(ScreenModel& screen) {
    // From column 80 or 81 this goes on to the next row, but on rows 24 and 25 the cursor stays
    // where it is, since moving never scrolls.
    if (screen.nextColumn < screenColumns) {
        ++screen.nextColumn;
    } else if (screen.cursorRow < scrollBottom) {
        ++screen.cursorRow;
        screen.nextColumn = 1;
    }
}

void cursorLeft(ScreenModel& screen) {
    if (screen.nextColumn > 1) {
        // From 81 this lands on column 80, the cell just written.
        screen.nextColumn = std::min(screen.nextColumn - 1, screenColumns);
    } else if (screen.cursorRow > 1 && screen.cursorRow < screenRows) {
        --screen.cursorRow;
        screen.nextColumn = screenColumns;
    }
}

// One character by the character rule: the codes listed here act instead of being
// shown; every other code is shown.
void writeCode(ScreenModel& screen, unsigned char code) {
    switch (code) {
    case 7:
        ++screen.bells;
        screen.dirty = true;
        break;
    case 9:
        // Writes at least one space, then stops at columns 9, 17 and so on. From column 78 it
        // writes three and leaves 81, a full row.
        do {
            putGlyph(screen, ' ');
        } while ((screen.nextColumn - 1) % 8 != 0);
        break;
    // Each of the two is a whole line end, so a "\r\n" pair in the text makes two.
    case 10:
    case 13:
        lineEnd(screen);
        break;
    case 11:
        screen.cursorRow = 1;
        screen.nextColumn = 1;
        break;
    case 12:
        clearScreen(screen);
        break;
    case 28:
        cursorRight(screen);
        break;
    case 29:
        cursorLeft(screen);
        break;
    case 30:
        if (screen.cursorRow > 1 && screen.cursorRow < screenRows) {
            --screen.cursorRow;
        }
        break;
    case 31:
        if (screen.cursorRow < scrollBottom) {
            ++screen.cursorRow;
        }
        break;
    default:
        putGlyph(screen, code);
        break;
    }
}

void writeCodes(ScreenModel& screen, std::string_view text) {
    for (char c : text) {
        writeCode(screen, static_cast<unsigned char>(c));
    }
}

} // namespace

// ---- Operations

void lineEnd(ScreenModel& screen) {
    if (screen.keepStream) {
        screen.stream += "\r\n";
    }
    screen.nextColumn = 1;
    if (screen.cursorRow < scrollBottom) {
        ++screen.cursorRow;
        return;
    }
    auto rowStart = [&screen](int row) {
        return screen.cells.begin() + static_cast<std::ptrdiff_t>(ScreenModel::index({row, 1}));
    };
    // Copying forwards is right although the ranges overlap, because the destination starts first.
    // Row 25 is left alone, yet a line end there also scrolls and moves the cursor to row 24.
    std::copy(rowStart(2), rowStart(scrollBottom + 1), rowStart(1));
    std::fill(rowStart(scrollBottom), rowStart(scrollBottom + 1), blankCell(screen));
    screen.cursorRow = scrollBottom;
    screen.dirty = true;
}

void clearScreen(ScreenModel& screen) {
    screen.cells.fill(blankCell(screen));
    screen.cursorRow = 1;
    screen.nextColumn = 1;
    screen.dirty = true;
}

void locate(ScreenModel& screen, std::optional<int> row, std::optional<int> column,
            std::optional<bool> cursorVisible) {
    if (row) {
        screen.cursorRow = *row;
    }
    if (column) {
        screen.nextColumn = *column;
    }
    if (cursorVisible) {
        screen.cursorVisible = *cursorVisible;
    }
    screen.dirty = true; // screen readers follow even a hidden cursor
}

void setColour(ScreenModel& screen, int foreground, std::optional<int> background) {
    screen.foreground = foreground;
    if (background) {
        screen.background = *background;
    }
}

void printText(ScreenModel& screen, std::string_view text) {
    // Text too long for the rest of the row starts on a new one. At column 75 there is room for 6,
    // so 7 characters move down whole. Text starting in column 1 wraps in putGlyph instead.
    const auto room = static_cast<std::size_t>(screenColumns + 1 - screen.nextColumn);
    if (!text.empty() && screen.nextColumn != 1 && text.size() > room) {
        lineEnd(screen);
    }
    writeCodes(screen, text);
}

void printLine(ScreenModel& screen, std::string_view text) {
    printText(screen, text);
    lineEnd(screen);
}

std::string formatUsing(int width, double value) {
    const long long whole = std::llround(value); // halves away from zero
    std::string digits = std::to_string(whole);
    const auto size = static_cast<int>(digits.size());
    // The minus sign counts towards the width: -5 in width 1 gives "%-5", while 7 in width 3 gives
    // two spaces and "7".
    if (size > width) {
        return "%" + digits;
    }
    return std::string(static_cast<std::size_t>(width - size), ' ') + digits;
}

void printUsing(ScreenModel& screen, std::string_view format, double value, bool endLine) {
    // Only the format's length matters. Without printText's check for room, a number can be split
    // across two rows.
    writeCodes(screen, formatUsing(static_cast<int>(format.size()), value));
    if (endLine) {
        lineEnd(screen);
    }
}

int cursorColumn(const ScreenModel& screen) {
    return screen.nextColumn > screenColumns ? 1 : screen.nextColumn;
}
