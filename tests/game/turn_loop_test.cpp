#include "game/turn_loop.h"

#include "game/game_state.h"
#include "game/random_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A game at its first turn, the generator at `state`.
void startGame(std::string code, std::uint32_t state) {
    gameState = GameState{};
    gameState.secretCode = std::move(code);
    gameState.maskedCode = "####";
    gameState.turnsLeft = 15;
    randomSource.state = state;
}

TEST(GiveHint, UncoversTwoDigitsAndCountsEveryRequest) {
    startGame("4817", 0x19DA00); // the next draws step to 0x5E10C3 and 0xD4387A: positions 2, 4
    giveHint();
    EXPECT_EQ(gameState.maskedCode, "#8##");
    giveHint();
    EXPECT_EQ(gameState.maskedCode, "#8#7");
    EXPECT_EQ(randomSource.state, 0xD4387Au);

    giveHint();
    EXPECT_EQ(gameState.maskedCode, "#8#7");
    EXPECT_EQ(gameState.hintsUsed, 3) << "a refused request is counted too";
    EXPECT_EQ(randomSource.state, 0xD4387Au) << "a refused hint draws nothing";

    gameState.maskedCode = gameState.secretCode;
    gameState.hintsUsed = 0;
    giveHint();
    EXPECT_EQ(gameState.hintsUsed, 0) << "with nothing hidden the request is not counted";
    EXPECT_EQ(randomSource.state, 0xD4387Au);
}

TEST(GiveHint, DrawsAgainUntilItFindsAHiddenDigit) {
    // The draws step to 0xD4387A, 0xD95D55 and 0x031AC4: positions 4, 4 and 1.
    startGame("1234", 0x5E10C3);
    giveHint();
    giveHint();
    EXPECT_EQ(gameState.maskedCode, "1##4");
    EXPECT_EQ(randomSource.state, 0x031AC4u) << "three draws for two hints";
    EXPECT_EQ(gameState.hintsUsed, 2);
}

} // namespace
