// The board on which every game is played, and the places on it that the turn loop and
// the win sequence write to.
#pragma once

#include "frame/screen_model.h"

#include <array>

// The status fields of the left panel.
constexpr Position turnsLeftField{5, 17};
constexpr Position codesDoneField{6, 17};
// The guess is typed here; after it is scored the field shows it again.
constexpr Position guessField{8, 17};
// The last scored turn's three clue texts.
constexpr int cluesRow = 9;
constexpr std::array<int, 3> clueColumns = {17, 20, 23};
constexpr Position actualCodeField{10, 17};

constexpr Position commandField{21, 12};
constexpr int commandFieldWidth = 14;

// The table of turns: turn t has its history row at row t + 4.
constexpr int historyRow(int turn) {
    return turn + 4;
}
constexpr int historyGuessColumn = 36;
constexpr std::array<int, 3> historyClueColumns = {49, 62, 74};
// The win message stands on the winning turn's history row.
constexpr int winMessageColumn = 40;

constexpr int totalsRow = 21;
constexpr std::array<int, 3> totalsColumns = {48, 61, 73};

// Paints what stays for a whole game: the title row, the border and the labels.
void drawBoard();
// Writes the fields that change: turns left, codes done and the masked code; once a turn
// of this game has been scored, its guess and clues, its history row and the totals.
void refreshBoard();
