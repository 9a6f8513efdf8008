#include "game/game_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr ClockReading secondsThirtySevenInDecember{.seconds = 37, .hundredths = 0, .month = 12};

class NewGame : public ::testing::Test {
  protected:
    void SetUp() override {
        gameState = GameState{};
        randomSource = RandomSource{};
    }
};

// A game left in the middle: every field away from its fresh value.
void dirtyGame() {
    gameState.secretCode = "9999";
    gameState.maskedCode = "9#9#";
    gameState.turnsLeft = 3;
    gameState.gameWon = 1;
    gameState.hintsUsed = 4;
    gameState.totalRight = 7;
    gameState.totalWrongPlace = 8;
    gameState.totalInvalid = 33;
    gameState.codesDone = 12;
    gameState.turnHistory[5] = {"1234", " 1", " 2", " 1"};
}

TEST_F(NewGame, ResetsTheGameAndKeepsTheRun) {
    dirtyGame();
    newGame();
    EXPECT_EQ(gameState.turnsLeft, 15);
    EXPECT_EQ(gameState.gameWon, 0);
    EXPECT_EQ(gameState.hintsUsed, 0);
    EXPECT_EQ(gameState.totalRight, 0);
    EXPECT_EQ(gameState.totalWrongPlace, 0);
    EXPECT_EQ(gameState.totalInvalid, 0);
    EXPECT_EQ(gameState.maskedCode, "####");
    EXPECT_EQ(gameState.secretCode.size(), 4u);
    EXPECT_EQ(gameState.codesDone, 12);
    EXPECT_EQ(gameState.turnHistory[5].guess, "1234");
    EXPECT_EQ(gameState.turnHistory[5].wrongPlaceText, " 2");
}

TEST_F(NewGame, FirstGameCodeDependsOnTheRoundedSecondsAndTheMonthOnly) {
    const ClockReading clocks[] = {
        secondsThirtySevenInDecember,
        {.seconds = 36, .hundredths = 50, .month = 12}, // the same second after rounding
    };
    for (const ClockReading& clock : clocks) {
        randomSource = RandomSource{};
        newGame(clock);
        EXPECT_EQ(gameState.secretCode, "4881");
    }
}

// The first games of every second of the minute in every month: more than 200 of their
// draws fall in the lowest tenth of the states, where a draw of 0 to 9 would give 0.
TEST_F(NewGame, CodesHoldEveryDigitFromOneToNineAndNoOther) {
    std::string digits;
    for (int month = 1; month <= 12; ++month) {
        for (int seconds = 0; seconds < 60; ++seconds) {
            randomSource = RandomSource{};
            newGame({.seconds = seconds, .hundredths = 0, .month = month});
            ASSERT_EQ(gameState.secretCode.size(), 4u);
            for (const char digit : gameState.secretCode) {
                if (digits.find(digit) == std::string::npos) {
                    digits += digit;
                }
            }
        }
    }
    std::sort(digits.begin(), digits.end());
    EXPECT_EQ(digits, "123456789");
}

TEST_F(NewGame, LowByteLeftByOneGameChangesTheNextCode) {
    newGame(secondsThirtySevenInDecember);
    EXPECT_EQ(gameState.secretCode, "4881");
    EXPECT_EQ(randomSource.state, 0x031AC4u);
    // Same clock fields, but the state keeps its low byte 0xC4 through the re-seed.
    newGame(secondsThirtySevenInDecember);
    EXPECT_EQ(gameState.secretCode, "3616");
}

} // namespace
