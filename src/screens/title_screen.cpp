// The title's boxed rows, piece by piece in their colours, and the wait for Enter.
#include "screens/title_screen.h"

#include "frame/program.h"
#include "frame/text_console.h"

#include <string>
#include <vector>

namespace {

// Each row of the box is written from column 1 and ends with a line end; its pieces
// follow one another on the row, each in its own colour entry.
struct Piece {
    std::string text;
    int colourEntry;
};
using BoxRow = std::vector<Piece>;

const std::string indent(20, ' ');

constexpr std::string_view titleText = "         Quorbalinth  [V 1.1-R]         ";
// The right edge of the border stays in column 64 only with these widths.
constexpr std::string_view firstCredit = "     A game of codes, clues and logic    ";
constexpr std::string_view secondCredit = "   Four digits, fifteen turns, two hints";
static_assert(titleText.size() == 40);
static_assert(firstCredit.size() == 41);
static_assert(secondCredit.size() == 40);

std::string edgeRow(char left, char right) {
    return indent + left + std::string(42, '\xCD') + right;
}

std::vector<BoxRow> boxRows() {
    const std::string bar = "\xBA";
    const Piece empty{indent + bar + std::string(42, ' ') + bar, 12};
    return {
        {{edgeRow('\xC9', '\xBB'), 12}}, // row 4
        {empty},
        {{indent + bar + " ", 12}, {std::string(titleText), 13}, {" " + bar, 12}},
        {{indent + bar + std::string(16, ' '), 12},
         {" " + programId + " ", 14},
         {std::string(16, ' ') + bar, 12}},
        {empty},
        {{indent + bar, 12}, {std::string(firstCredit), 13}, {" " + bar, 12}},
        {{indent + bar, 12}, {std::string(secondCredit), 13}, {"  " + bar, 12}},
        {empty},
        {{edgeRow('\xC8', '\xBC'), 12}}, // row 12
    };
}

void drawRow(const BoxRow& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        useColour(row[i].colourEntry);
        if (i + 1 < row.size()) {
            printText(row[i].text);
        } else {
            printLine(row[i].text);
        }
    }
}

} // namespace

void showTitle() {
    clearScreen();
    locate(4, 1, /*cursorVisible=*/false);
    for (const BoxRow& row : boxRows()) {
        drawRow(row);
    }
    useColour(14);
    waitForEnter(continuePrompt);
}

void waitForEnter(std::string_view prompt) {
    locate(20, 1, /*cursorVisible=*/false);
    printLine(prompt);
    while (waitKey() != "\r") {
    }
}
