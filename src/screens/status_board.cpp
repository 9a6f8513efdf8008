// The board's border and fixed texts as tables, and the fields written every turn.
#include "screens/status_board.h"

#include "frame/program.h"
#include "frame/text_console.h"
#include "game/game_state.h"

#include <string>
#include <string_view>

namespace {

// One border line: its left edge, the fill of the left panel, the divider, the fill of
// the right panel and the right edge; 1 + 25 + 1 + 51 + 1 = 79 characters.
struct BorderShape {
    char left;
    char leftFill;
    char divider;
    char rightFill;
    char right;
};

constexpr BorderShape topEdge{'\xC9', '\xCD', '\xCB', '\xCD', '\xBB'};    // ╔═╦═╗
constexpr BorderShape innerRow{'\xBA', ' ', '\xBA', ' ', '\xBA'};         // ║ ║ ║
// Leaves the left panel blank and rules off the right one: row 4 lies under the column headings
// and row 20 above the totals.
constexpr BorderShape tableRule{'\xBA', ' ', '\xC7', '\xC4', '\xB6'};     // ║ ╟─╢
// Crosses the left panel alone; the right fill is blank because turn 7 of the history shares this
// row.
constexpr BorderShape panelDivider{'\xCC', '\xCD', '\xB9', ' ', '\xBA'};  // ╠═╣ ║
constexpr BorderShape bottomEdge{'\xC8', '\xCD', '\xCA', '\xCD', '\xBC'}; // ╚═╩═╝

struct BorderLine {
    int row;
    BorderShape shape;
    Ending ending;
};

constexpr BorderLine borderLines[] = {
    {2, topEdge, Ending::none},        {3, innerRow, Ending::none},
    {4, tableRule, Ending::none},      {5, innerRow, Ending::lineEnd},
    {6, innerRow, Ending::lineEnd},    {7, innerRow, Ending::lineEnd},
    {8, innerRow, Ending::lineEnd},    {9, innerRow, Ending::lineEnd},
    {10, innerRow, Ending::lineEnd},   {11, panelDivider, Ending::lineEnd},
    {12, innerRow, Ending::lineEnd},   {13, innerRow, Ending::lineEnd},
    {14, innerRow, Ending::lineEnd},   {15, innerRow, Ending::lineEnd},
    {16, innerRow, Ending::lineEnd},   {17, innerRow, Ending::lineEnd},
    {18, innerRow, Ending::lineEnd},   {19, innerRow, Ending::lineEnd},
    {20, tableRule, Ending::lineEnd},  {21, innerRow, Ending::lineEnd},
    {22, bottomEdge, Ending::lineEnd},
};

// The fills put the divider in column 27 and the right edge in column 79, so panel texts must stay
// within columns 2 to 26 and 28 to 78. The longest command line starts in column 4 and ends in 25.
std::string borderText(const BorderShape& shape) {
    std::string text(1, shape.left);
    text.append(25, shape.leftFill);
    text += shape.divider;
    text.append(51, shape.rightFill);
    text += shape.right;
    return text;
}

struct FixedText {
    int row;
    int column;
    std::string_view text;
    int colourEntry;
};

// Turn n is labelled on row n + 4, from row 5 to row 19, and historyRow has to agree for a guess
// to land beside its number. Two-digit numbers start one column earlier so that the units line up.
// Rows sharing a colour entry stand together, which keeps colour changes down to two.
constexpr FixedText fixedTexts[] = {
    {3, 4, "Status", 10},
    {3, 29, "Turn", 10},
    {3, 36, "Guess", 10},
    {3, 44, "Right-Place", 10},
    {3, 58, "Rong-Place", 10},
    {3, 71, "Invaled", 10},
    {5, 4, "Turn's left", 10},
    {5, 31, "1", 10},
    {6, 4, "Code's done", 10},
    {6, 31, "2", 10},
    {7, 31, "3", 10},
    {8, 4, "Your  guess", 10},
    {8, 31, "4", 10},
    {9, 4, "Your  clues", 10},
    {9, 31, "5", 10},
    {10, 4, "Actual code", 10},
    {10, 31, "6", 10},
    {11, 31, "7", 10},
    {12, 31, "8", 10},
    {13, 31, "9", 10},
    {14, 30, "10", 10},
    {15, 30, "11", 10},
    {16, 30, "12", 10},
    {17, 30, "13", 10},
    {18, 30, "14", 10},
    {19, 30, "15", 10},
    {21, 4, "Command", 10},
    {21, 29, "Total's", 10},
    {12, 4, "Command's", 14},
    {14, 4, "S - Surender to system", 14},
    {15, 4, "M - Make next guess as", 14},
    {16, 4, "H - Hint, at your loss", 14},
    {1, 63, "Version [V 1.1-R]", 14},
};

constexpr std::string_view titleRow = "                               Q U O R B A L I N T H";

// Everything the board writes after drawBoard (its fields, the echoes) is in this entry.
constexpr int fieldColourEntry = 13;

// Must run before drawFixedTexts: these lines are written at full width, blanks included, and
// would erase any text already inside the panels.
void drawBorder() {
    useColour(12);
    for (const BorderLine& line : borderLines) {
        locate(line.row, 1);
        if (line.ending == Ending::lineEnd) {
            printLine(borderText(line.shape));
        } else {
            printText(borderText(line.shape));
        }
    }
}

void drawFixedTexts() {
    // No table row uses entry 0, so the first row always sets its colour. A row with entry 0
    // placed first would keep the border's colour.
    int entry = 0;
    for (const FixedText& fixed : fixedTexts) {
        if (fixed.colourEntry != entry) {
            entry = fixed.colourEntry;
            useColour(entry);
        }
        locate(fixed.row, fixed.column);
        printText(fixed.text);
    }
}

void printAt(Position where, std::string_view text) {
    locate(where.row, where.column);
    printText(text);
}

void printNumberAt(Position where, std::string_view format, int value, Ending ending) {
    locate(where.row, where.column);
    printUsing(format, value, ending);
}

// The last scored turn: its guess and clues in the status panel and on its history row,
// then the totals.
void refreshLastTurn() {
    // Needs at least one scored turn, which refreshBoard checks. With 12 turns left of 15 this is
    // turn 3; with none left it is 15, the last index of turnHistory.
    const int turn = lastScoredTurn();
    const TurnRecord& record = gameState.turnHistory[static_cast<std::size_t>(turn)];
    // The order right, wrong, invalid must match clueColumns, historyClueColumns and the totals
    // below, since one index serves them all. The pointers refer to the record in gameState, so no
    // text is copied.
    const std::array<const std::string*, 3> clues = {&record.rightPlaceText, &record.wrongPlaceText,
                                                     &record.invalidText};
    // A guess shorter than four digits leaves no old digits behind it, because enterGuess blanks
    // this field before reading.
    printAt(guessField, record.guess);
    for (std::size_t i = 0; i < clues.size(); ++i) {
        printAt({cluesRow, clueColumns[i]}, *clues[i]);
    }
    printAt({historyRow(turn), historyGuessColumn}, record.guess);
    for (std::size_t i = 0; i < clues.size(); ++i) {
        printAt({historyRow(turn), historyClueColumns[i]}, *clues[i]);
    }
    const std::array<int, 3> totals = {gameState.totalRight, gameState.totalWrongPlace,
                                       gameState.totalInvalid};
    for (std::size_t i = 0; i < totals.size(); ++i) {
        // Two digits are enough: a turn adds at most 4 to a total, so 15 turns give at most 60.
        printNumberAt({totalsRow, totalsColumns[i]}, "##", totals[i], Ending::lineEnd);
    }
}

} // namespace

void drawBoard() {
    clearScreen();
    locate(1, 1);
    useColour(14);
    printText(titleRow);
    drawBorder();
    drawFixedTexts();
    // refreshBoard sets no colour itself and relies on this one. announceWin changes the colour,
    // and the next game's drawBoard brings it back here.
    useColour(fieldColourEntry);
}

// Writes just the newest history row; earlier ones stay on the screen from earlier calls. It
// therefore has to run after each scored turn, or that turn's row stays blank. playGame calls it
// before every prompt, and revealCode covers the last turn.
void refreshBoard() {
    printNumberAt(turnsLeftField, "##", gameState.turnsLeft, Ending::none);
    printNumberAt(codesDoneField, "####", gameState.codesDone, Ending::none);
    // The mask is as long as the code, so a hint or the revealed code overwrites the old text
    // completely.
    printAt(actualCodeField, gameState.maskedCode);
    // With all 15 turns left the result is 0, and record 0 belongs to no turn. Returning here
    // leaves the clue, history and total fields blank until the first guess is scored.
    if (lastScoredTurn() == 0) {
        return; // no turn of this game has been scored yet
    }
    refreshLastTurn();
}
