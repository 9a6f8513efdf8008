// The board's changing fields, drawn on the console's screen model.
#include "frame/program.h"
#include "frame/text_console.h"
#include "game/game_state.h"
#include "screens/status_board.h"
#include "support/piped_console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class BoardTest : public PipedConsole {
  protected:
    // gameState is global and outlives a test, so it is put back to fresh values once the base
    // fixture is ready.
    void SetUp() override {
        PipedConsole::SetUp();
        gameState = GameState{};
    }
};

// Leaves turnHistory and codesDone as they are, so a second game within one case still has the
// first one's records stored behind it.
void startGame(std::string code) {
    gameState.secretCode = std::move(code);
    gameState.maskedCode = "####";
    gameState.turnsLeft = 15;
    gameState.gameWon = 0;
    gameState.hintsUsed = 0;
    gameState.totalRight = gameState.totalWrongPlace = gameState.totalInvalid = 0;
    drawBoard();
}

// Turn `turn` scored with the given texts, as the clue evaluation leaves it.
void scoreTurn(int turn, std::string guess, int right, int wrongPlace) {
    TurnRecord& record = gameState.turnHistory[static_cast<std::size_t>(turn)];
    // Whatever is neither right nor in the wrong place counts as invalid, so right + wrongPlace
    // must not exceed 4. "1928" with 1 and 1 leaves 2; the short guess "12" with 0 and 0 still
    // leaves 4.
    record = {std::move(guess), " " + std::to_string(right), " " + std::to_string(wrongPlace),
              " " + std::to_string(4 - right - wrongPlace)};
    gameState.turnsLeft = 15 - turn;
    gameState.totalRight += right;
    gameState.totalWrongPlace += wrongPlace;
    gameState.totalInvalid += 4 - right - wrongPlace;
}

struct Expected {
    int row;
    int column;
    std::string text;
};

struct RefreshCase {
    const char* name;
    // Brings the state to the point under test and may refresh on the way; the test's loop adds
    // the last refresh before it reads the cells.
    std::function<void()> play;
    std::vector<Expected> cells;
};

const std::string blankHistory(43, ' '); // columns 36 to 78 of a history row

// Columns 36 to 78 of a history row: the guess, then the clue digits in 50, 63 and 75.
std::string historyRow(const std::string& guess, char right, char wrongPlace, char invalid) {
    // Column c sits at index c - 36, so column 50 is index 14. Overwriting in place keeps the row
    // 43 characters long, and a short guess leaves blanks that are compared too.
    std::string row = blankHistory;
    row.replace(0, guess.size(), guess);
    row[50 - 36] = right;
    row[63 - 36] = wrongPlace;
    row[75 - 36] = invalid;
    return row;
}

// Columns 36 to 78 of row 21: the totals right-aligned to 49, 62 and 74.
std::string totalsRow(int right, int wrongPlace, int invalid) {
    std::string row = blankHistory;
    auto put = [&row](int lastColumn, int value) {
        const std::string digits = std::to_string(value);
        // Starts one past the last column's index, less the number of digits: 60 ending in column
        // 74 starts at 39 - 2 = 37 and fills columns 73 and 74.
        row.replace(static_cast<std::size_t>(lastColumn - 36 + 1) - digits.size(), digits.size(),
                    digits);
    };
    put(49, right);
    put(62, wrongPlace);
    put(74, invalid);
    return row;
}

TEST_F(BoardTest, RefreshWritesOnlyWhatTheGameHasReached) {
    const RefreshCase cases[] = {
        {"first refresh of the run",
         [] { startGame("4881"); },
         {{5, 17, "15"},
          {6, 17, "   0"},
          {10, 17, "####"},
          {8, 17, "    "},
          {9, 17, "        "},
          {5, 36, blankHistory},
          {21, 29, "Total's" + blankHistory}}},
        {"a short guess keeps the rest of its columns blank",
         [] {
             startGame("4881");
             scoreTurn(1, "12", 0, 0);
         },
         {{5, 17, "14"},
          {8, 17, "12  "},
          {9, 17, " 0  0  4  "},
          {5, 36, historyRow("12", '0', '0', '4')},
          {6, 36, blankHistory},
          {21, 36, totalsRow(0, 0, 4)}}},
        {"the second scored turn adds its row and the totals",
         [] {
             startGame("1234");
             scoreTurn(1, "1928", 1, 1);
             // Puts turn 1 on the screen before turn 2 is scored: row 5 must still stand after the
             // last refresh, and the totals must be sums, as in 1 + 4 = 5 for the wrong places.
             refreshBoard();
             scoreTurn(2, "4321", 0, 4);
         },
         {{5, 36, historyRow("1928", '1', '1', '2')},
          {6, 36, historyRow("4321", '0', '4', '0')},
          {8, 17, "4321"},
          {9, 17, " 0  4  0"},
          {21, 36, totalsRow(1, 5, 2)}}},
        {"the loss shows the code and turn 15 on row 19",
         [] {
             startGame("4881");
             for (int turn = 1; turn <= 15; ++turn) {
                 scoreTurn(turn, "0000", 0, 0);
             }
             // No turn loop runs here, so the code is uncovered by hand: row 10 shows maskedCode,
             // not secretCode.
             gameState.maskedCode = gameState.secretCode;
         },
         {{5, 17, " 0"},
          {10, 17, "4881"},
          {19, 36, historyRow("0000", '0', '0', '4')},
          {21, 36, totalsRow(0, 0, 60)}}},
        {"records of an earlier game stay off a new board",
         [] {
             startGame("1999");
             for (int turn = 1; turn <= 9; ++turn) {
                 // Nine turns fill rows 5 to 13. The next game scores one turn, so rows 6 and 13,
                 // the first and last of the old rows beyond it, must be blank although their
                 // records are still stored.
                 scoreTurn(turn, "9999", 3, 0);
                 refreshBoard();
             }
             startGame("4881");
             gameState.codesDone = 1;
             scoreTurn(1, "4000", 1, 0);
         },
         {{5, 36, historyRow("4000", '1', '0', '3')},
          {6, 36, blankHistory},
          {13, 36, blankHistory},
          {6, 17, "   1"},
          {21, 36, totalsRow(1, 0, 3)}}},
        {"ten thousand codes overflow the field",
         [] {
             startGame("4881");
             // Five digits do not fit the four columns from 17 to 20. The number is written whole
             // behind a % sign, through column 22, and the character in column 27 must survive.
             gameState.codesDone = 10000;
         },
         {{6, 17, "%10000    \xBA"}}},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so SetUp does not run between them; without this,
        // codesDone and the history would carry over into the next case.
        gameState = GameState{};
        c.play();
        refreshBoard();
        for (const Expected& cell : c.cells) {
            EXPECT_EQ(screenText(cell.row, cell.column, static_cast<int>(cell.text.size())),
                      cell.text)
                << "row " << cell.row << ", column " << cell.column;
        }
    }
}

TEST_F(BoardTest, FieldsAreWrittenInEntry13) {
    startGame("4881");
    scoreTurn(1, "1234", 0, 1);
    refreshBoard();
    // Only the positions matter here, so the texts stay empty. Each one is a cell that holds a
    // digit or a # after the refresh: with clues 0, 1 and 3, column 24 of row 9 is the 3.
    for (const Expected& field : std::vector<Expected>{{5, 17, ""},
                                                       {6, 20, ""},
                                                       {10, 17, ""},
                                                       {8, 17, ""},
                                                       {9, 24, ""},
                                                       {5, 36, ""},
                                                       {5, 75, ""},
                                                       {21, 49, ""}}) {
        EXPECT_EQ(consoleScreen().at({field.row, field.column}).foreground, 13)
            << "row " << field.row << ", column " << field.column;
    }
    EXPECT_EQ(consoleScreen().at({5, 31}).foreground, 10) << "the turn number keeps its colour";
}

} // namespace
