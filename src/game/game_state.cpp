// The one GameState, a new game's code drawn after a reseed from the clock, and the
// turn numbers.
#include "game/game_state.h"

GameState gameState;

void newGame() {
    newGame(readLocalClock());
}

void newGame(const ClockReading& clock) {
    gameState.turnsLeft = turnsPerGame;
    gameState.secretCode.clear();
    // Must come before the draws; reseeding keeps the state's low byte, so earlier draws still
    // affect this code.
    reseed(clockSeedFor(clock));
    for (int i = 0; i < codeLength; ++i) {
        gameState.secretCode += static_cast<char>('0' + pickOneTo(9));
    }
    gameState.gameWon = 0;
    gameState.totalRight = 0;
    gameState.totalWrongPlace = 0;
    gameState.totalInvalid = 0;
    gameState.maskedCode = std::string(codeLength, '#');
    gameState.hintsUsed = 0;
    // codesDone and turnHistory belong to the run.
}

int currentTurnNumber() {
    return turnsPerGame + 1 - gameState.turnsLeft;
}

// Needs a turn left: with none the number is 16, past the last index, 15.
TurnRecord& currentTurn() {
    return gameState.turnHistory[static_cast<std::size_t>(currentTurnNumber())];
}

int lastScoredTurn() {
    return turnsPerGame - gameState.turnsLeft;
}
