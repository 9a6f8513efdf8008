#include "game/game_state.h"

GameState gameState;

void newGame() {
    newGame(readLocalClock());
}

void newGame(const ClockReading& clock) {
    gameState.turnsLeft = 15;
    gameState.secretCode.clear();
    reseed(clockSeedFor(clock));
    for (int i = 0; i < 4; ++i) {
        gameState.secretCode += static_cast<char>('0' + pickOneTo(9));
    }
    gameState.gameWon = 0;
    gameState.totalRight = 0;
    gameState.totalWrongPlace = 0;
    gameState.totalInvalid = 0;
    gameState.maskedCode = "####";
    gameState.hintsUsed = 0;
    // codesDone and turnHistory belong to the run.
}

int currentTurnNumber() {
    return 16 - gameState.turnsLeft;
}

TurnRecord& currentTurn() {
    return gameState.turnHistory[static_cast<std::size_t>(currentTurnNumber())];
}

int lastScoredTurn() {
    return 15 - gameState.turnsLeft;
}
