// The screen model: the character rule (the codes shown and the codes that act), line
// ends and scrolling, and the console's operations on the cells.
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
    if (screen.nextColumn > screenColumns) {
        screen.lineEnd();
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
        do {
            putGlyph(screen, ' ');
        } while ((screen.nextColumn - 1) % 8 != 0);
        break;
    case 10:
    case 13:
        screen.lineEnd();
        break;
    case 11:
        screen.cursorRow = 1;
        screen.nextColumn = 1;
        break;
    case 12:
        screen.clearScreen();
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

void ScreenModel::lineEnd() {
    if (keepStream) {
        stream += "\r\n";
    }
    nextColumn = 1;
    if (cursorRow < scrollBottom) {
        ++cursorRow;
        return;
    }
    auto rowStart = [this](int row) {
        return cells.begin() + static_cast<std::ptrdiff_t>(index({row, 1}));
    };
    std::copy(rowStart(2), rowStart(scrollBottom + 1), rowStart(1));
    std::fill(rowStart(scrollBottom), rowStart(scrollBottom + 1), blankCell(*this));
    changedRows |= std::bitset<screenRows>{(1ULL << scrollBottom) - 1}; // rows 1 to 24
    cursorRow = scrollBottom;
    dirty = true;
}

void ScreenModel::clearScreen() {
    cells.fill(blankCell(*this));
    changedRows.set();
    cursorRow = 1;
    nextColumn = 1;
    dirty = true;
}

void ScreenModel::locate(std::optional<int> row, std::optional<int> column,
                         std::optional<bool> visible) {
    if (row) {
        cursorRow = *row;
    }
    if (column) {
        nextColumn = *column;
    }
    if (visible) {
        cursorVisible = *visible;
    }
    dirty = true; // screen readers follow even a hidden cursor
}

void ScreenModel::setColour(int newForeground, std::optional<int> newBackground) {
    foreground = newForeground;
    if (newBackground) {
        background = *newBackground;
    }
}

void ScreenModel::printText(std::string_view text) {
    const auto room = static_cast<std::size_t>(screenColumns + 1 - nextColumn);
    if (!text.empty() && nextColumn != 1 && text.size() > room) {
        lineEnd();
    }
    writeCodes(*this, text);
}

void ScreenModel::printLine(std::string_view text) {
    printText(text);
    lineEnd();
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

void ScreenModel::printUsing(std::string_view format, double value, Ending ending) {
    writeCodes(*this, formatUsing(static_cast<int>(format.size()), value));
    if (ending == Ending::lineEnd) {
        lineEnd();
    }
}

int ScreenModel::cursorColumn() const {
    return nextColumn > screenColumns ? 1 : nextColumn;
}
