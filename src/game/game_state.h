// The one record of the game in progress and of the run.
#pragma once

#include "game/random_source.h"

#include <array>
#include <string>

// A code is this many digits, each from 1 to 9; a game has this many turns.
constexpr int codeLength = 4;
constexpr int turnsPerGame = 15;

struct TurnRecord {
    std::string guess;
    std::string rightPlaceText;
    std::string wrongPlaceText;
    std::string invalidText;
};

struct GameState {
    std::string secretCode;
    std::string maskedCode;
    int turnsLeft = 0;
    int gameWon = 0;
    int hintsUsed = 0;
    int totalRight = 0;
    int totalWrongPlace = 0;
    int totalInvalid = 0;
    int codesDone = 0;
    std::array<TurnRecord, turnsPerGame + 1> turnHistory{}; // from turn 1; index 0 unused
};

extern GameState gameState;

// Resets the fields of one game and draws a new secret code.
void newGame();
// The same, seeded from the given clock fields instead of the local clock.
void newGame(const ClockReading& clock);

// The number of the turn being played, from 1, and its record.
int currentTurnNumber();
TurnRecord& currentTurn();

// The last turn of this game scored without a win; 0 before the first.
int lastScoredTurn();
