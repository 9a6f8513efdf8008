// Scoring a guess against the secret code, and the win sequence. Each guess digit pairs
// with the first equal code digit not yet paired, exact matches included: the wrong-place
// count is the pairs less the right-place count, the invalid count the places left over.
// The places a short guess lacks match nothing.
#pragma once

#include <string>
#include <string_view>

struct ClueCounts {
    int rightPlace = 0;
    int wrongPlace = 0;
    int invalid = 0;
    bool operator==(const ClueCounts&) const = default;
};

// A count from 0 to 4 as a space followed by its digit.
std::string clueText(int count);

// The three counts for `guess` against `code`.
ClueCounts scoreGuess(std::string_view code, std::string_view guess);

// Stores the current turn's three clue texts, adds the counts to the totals and uses the
// turn up; an exact match runs announceWin instead, and uses up no turn.
void evaluateGuess();

// Shows the code and the win message on the board, counts the code as cracked, and waits
// for any key.
void announceWin();
