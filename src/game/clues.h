// Scoring a guess against the secret code, and the win sequence.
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

// Scores the current turn's guess; an exact match runs announceWin instead.
void evaluateGuess();

void announceWin();
