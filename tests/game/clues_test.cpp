/*
 * Checks how a stored guess is scored against the secret code, both as a bare result and through
 * its effect on the shared gameState. The fixed cases put a turn in place with playTurn, call
 * evaluateGuess and read back the clue texts, totals and turns left. A separate sweep compares
 * scoreGuess with an independent count by digit over every code of digits 1 to 9 and every guess
 * of up to four digits. The winning path runs on the console fixture, where a key must be waiting
 * before evaluateGuess is called.
 */
#include "game/clues.h"

#include "frame/program.h"
#include "frame/text_console.h"
#include "game/game_state.h"
#include "support/piped_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A game in progress with `code`, the guess of the current turn stored.
void playTurn(std::string_view code, int turnsLeft, std::string_view guess) {
    // Starting from a fresh state clears the totals and history left by an earlier case, so the
    // table loops below can call this repeatedly.
    gameState = GameState{};
    gameState.secretCode = code;
    gameState.maskedCode = "####";
    gameState.turnsLeft = turnsLeft;
    // Turns count up while turnsLeft counts down: 15 left is turn 1, 7 left is turn 9 and 1 left
    // is turn 15.
    gameState.turnHistory[static_cast<std::size_t>(16 - turnsLeft)].guess = guess;
}

TEST(ClueText, IsASpaceAndTheDigit) {
    const char* const texts[] = {" 0", " 1", " 2", " 3", " 4"};
    for (int count = 0; count <= 4; ++count) {
        EXPECT_EQ(clueText(count), texts[count]);
    }
}

TEST(EvaluateGuess, StoresTheCluesOfTheCurrentTurnAndUsesItUp) {
    const struct {
        const char* code;
        const char* guess;
        ClueCounts counts;
        const char* texts; // as stored: right place | wrong place | invalid
    } cases[] = {
        {"1234", "4321", {0, 4, 0}, " 0| 4| 0"}, {"1234", "1243", {2, 2, 0}, " 2| 2| 0"},
        {"1234", "12", {2, 0, 2}, " 2| 0| 2"},   {"1234", "", {0, 0, 4}, " 0| 0| 4"},
        {"1234", "0000", {0, 0, 4}, " 0| 0| 4"}, {"1123", "1111", {2, 0, 2}, " 2| 0| 2"},
        {"1123", "3211", {0, 4, 0}, " 0| 4| 0"}, {"1121", "2111", {2, 2, 0}, " 2| 2| 0"},
        {"5555", "5", {1, 0, 3}, " 1| 0| 3"},    {"1234", "123", {3, 0, 1}, " 3| 0| 1"},
        {"1122", "2211", {0, 4, 0}, " 0| 4| 0"}, {"9876", "6789", {0, 4, 0}, " 0| 4| 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.guess);
        // The pure score is checked first, so a failure here separates a wrong count from wrong
        // bookkeeping in evaluateGuess.
        EXPECT_EQ(scoreGuess(c.code, c.guess), c.counts);

        playTurn(c.code, 7, c.guess); // turn 9
        evaluateGuess();
        const TurnRecord& turn = gameState.turnHistory[9];
        EXPECT_EQ(turn.rightPlaceText + "|" + turn.wrongPlaceText + "|" + turn.invalidText,
                  c.texts);
        EXPECT_EQ(gameState.turnsLeft, 6);
        EXPECT_EQ(gameState.secretCode, c.code);
        EXPECT_EQ(turn.guess, c.guess);
        // The neighbouring turns must stay empty, which catches an index that is off by one in
        // either direction.
        EXPECT_TRUE(gameState.turnHistory[8].invalidText.empty());
        EXPECT_TRUE(gameState.turnHistory[10].invalidText.empty());
        EXPECT_EQ(gameState.gameWon, 0);
    }
}

TEST(EvaluateGuess, TotalsGrowTurnByTurn) {
    playTurn("1234", 15, "1300"); // 1, 1, 2
    evaluateGuess();
    // The first evaluation left 14 turns, so the next guess belongs at index 16 - 14 = 2. Totals
    // then add up as 1 + 0 right, 1 + 2 misplaced and 2 + 2 invalid.
    gameState.turnHistory[2].guess = "4300"; // 0, 2, 2
    evaluateGuess();
    EXPECT_EQ(gameState.totalRight, 1);
    EXPECT_EQ(gameState.totalWrongPlace, 3);
    EXPECT_EQ(gameState.totalInvalid, 4);
    EXPECT_EQ(gameState.turnsLeft, 13);
    EXPECT_EQ(gameState.turnHistory[1].wrongPlaceText, " 1");
    EXPECT_EQ(gameState.turnHistory[2].wrongPlaceText, " 2");
}

TEST(EvaluateGuess, FifteenWrongGuessesUseUpTheGame) {
    playTurn("1234", 15, "");
    for (int turn = 1; turn <= 15; ++turn) {
        // Repeated guesses are scored again and use up a turn each.
        gameState.turnHistory[static_cast<std::size_t>(turn)].guess =
            turn % 2 == 0 ? "1243" : "5678";
        evaluateGuess();
    }
    EXPECT_EQ(gameState.turnsLeft, 0);
    // Each turn's three counts sum to 4, so fifteen turns give 60.
    EXPECT_EQ(gameState.totalRight + gameState.totalWrongPlace + gameState.totalInvalid, 60);
    // Only the seven even turns score: 1243 against 1234 has two digits in place, while 5678
    // shares none.
    EXPECT_EQ(gameState.totalRight, 2 * 7);
    EXPECT_EQ(gameState.gameWon, 0);
}

// The counting rule: digit d pairs min(copies in the guess, copies in the code) times.
using DigitCounts = std::array<int, 10>;

// Keeps the digit counts beside the text so that the sweep tallies each text once instead of once
// per pair.
struct Text {
    std::string digits;
    DigitCounts counts{};
};

// Accepts decimal digits only, since each character less '0' indexes the ten counts.
Text makeText(std::string digits) {
    Text text{std::move(digits)};
    for (const char c : text.digits) {
        ++text.counts[static_cast<std::size_t>(c - '0')];
    }
    return text;
}

// Matched digits include those in place, so subtracting them leaves the misplaced ones. For 1121 /
// 2111 all four match and two are in place, giving 2, 2, 0. Digits absent from a short guess count
// as invalid: 1234 / 12 gives 2, 0, 2. The guess must not be longer than the code, which is
// indexed by the guess's positions.
ClueCounts countingRule(const Text& code, const Text& guess) {
    int rightPlace = 0;
    for (std::size_t p = 0; p < guess.digits.size(); ++p) {
        rightPlace += guess.digits[p] == code.digits[p] ? 1 : 0;
    }
    int matched = 0;
    for (std::size_t d = 0; d < 10; ++d) {
        matched += std::min(code.counts[d], guess.counts[d]);
    }
    return {rightPlace, matched - rightPlace, 4 - matched};
}

// Every text of `length` characters from `alphabet`, appended to `out`.
void appendAll(std::vector<Text>& out, std::string_view alphabet, std::size_t length) {
    // The single empty text is the seed for the first round, and is itself the result when length
    // is 0.
    std::vector<std::string> texts{""};
    for (std::size_t i = 0; i < length; ++i) {
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            for (const char c : alphabet) {
                longer.push_back(text + c);
            }
        }
        texts = std::move(longer);
    }
    for (std::string& text : texts) {
        out.push_back(makeText(std::move(text)));
    }
}

TEST(ScoreGuess, AgreesWithTheCountingRuleForEveryCodeAndGuess) {
    std::vector<Text> codes;
    appendAll(codes, "123456789", 4);
    std::vector<Text> guesses;
    for (std::size_t length = 0; length <= 4; ++length) {
        appendAll(guesses, "0123456789", length);
    }
    // 9^4 codes, and 1 + 10 + 100 + 1000 + 10000 guesses including the empty one.
    ASSERT_EQ(codes.size(), 6561u);
    ASSERT_EQ(guesses.size(), 11111u);

    // 73 million pairs: one worker per leading digit of the code keeps the run short
    // under the sanitizers.
    constexpr std::size_t workers = 9;
    // Each worker writes only its own slot and the texts are only read, so no lock is needed.
    std::array<std::string, workers> firstMismatch;
    std::array<long, workers> mismatches{};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        // The worker number is captured by value because the loop changes w while threads are
        // running.
        threads.emplace_back([&, w] {
            // 6561 / 9 = 729 exactly, so no code is left over. appendAll varies the first digit
            // slowest, which makes each block share one leading digit.
            const std::size_t share = codes.size() / workers;
            for (std::size_t c = w * share; c < (w + 1) * share; ++c) {
                for (const Text& guess : guesses) {
                    if (scoreGuess(codes[c].digits, guess.digits) ==
                        countingRule(codes[c], guess)) {
                        continue;
                    }
                    if (mismatches[w]++ == 0) {
                        firstMismatch[w] = codes[c].digits + " / " + guess.digits;
                    }
                }
            }
        });
    }
    // All workers must finish before their slots are read below.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t w = 0; w < workers; ++w) {
        EXPECT_EQ(mismatches[w], 0) << "first: " << firstMismatch[w];
    }
}

// The win sequence writes to the real console and waits for a key from a pipe.
class Win : public PipedConsole {
  protected:
    static bool allInColour(int row, int column, int width, int foreground, int background) {
        for (int c = column; c < column + width; ++c) {
            const Cell& cell = consoleScreen().at({row, c});
            if (cell.foreground != foreground || cell.background != background) {
                return false;
            }
        }
        return true;
    }
};

// 31 characters long, so from column 40 it ends at column 70; the tests check that columns 39 and
// 71 stay blank.
constexpr std::string_view winMessage = "***** Y O U   G O T   I T *****";

TEST_F(Win, ShowsTheCodeAndTheMessageOnTheWinningTurnsRowThenWaitsForAKey) {
    const struct {
        int turnsLeft;
        // The expected row is the turn number plus 4: 11 turns left is turn 5, on row 9.
        int row;
    } cases[] = {{15, 5}, {11, 9}, {1, 19}}; // turn 15 still wins
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turnsLeft);
        clearScreen();
        playTurn("4881", c.turnsLeft, "4881");
        gameState.codesDone = 3;
        gameState.totalRight = 5;
        TurnRecord& turn = gameState.turnHistory[static_cast<std::size_t>(16 - c.turnsLeft)];
        // A marker that a win must leave alone, as it must the total of 5: the winning turn gets
        // no clues and uses up no turn.
        turn.rightPlaceText = "old";
        colourTable[14] = 11; // the message takes its colour from the table
        setColour(13, 2);     // and keeps the background
        // Typed before the call because evaluateGuess waits for a key on a win; the second key
        // shows afterwards that just one was consumed.
        type("xy");

        evaluateGuess();

        EXPECT_EQ(screenText(10, 17, 4), "4881");
        // The code keeps the current foreground 13, whereas the message is drawn in 11, the
        // replaced table entry.
        EXPECT_TRUE(allInColour(10, 17, 4, 13, 2));
        EXPECT_EQ(screenText(c.row, 40, 31), winMessage);
        EXPECT_EQ(screenText(c.row, 39, 1), " ");
        EXPECT_EQ(screenText(c.row, 71, 1), " ");
        EXPECT_TRUE(allInColour(c.row, 40, 31, 11, 2));
        EXPECT_EQ(consoleScreen().cursorRow, c.row + 1);
        EXPECT_EQ(consoleScreen().nextColumn, 1);

        EXPECT_EQ(gameState.gameWon, 1);
        EXPECT_EQ(gameState.codesDone, 4);
        EXPECT_EQ(gameState.turnsLeft, c.turnsLeft);
        EXPECT_EQ(gameState.totalRight, 5);
        EXPECT_EQ(turn.rightPlaceText, "old");
        EXPECT_EQ(pollKey(), "y"); // one key was taken, and not echoed
        EXPECT_EQ(screenText(c.row + 1, 1, 2), "  ");
    }
}

// Three digits in place still leave one invalid, so this is an ordinary turn: it is used up and
// the message area of turn 1's row stays blank.
TEST_F(Win, ShortGuessOfTheCodesFirstDigitsIsNoWin) {
    playTurn("1234", 15, "123");
    evaluateGuess();
    EXPECT_EQ(gameState.gameWon, 0);
    EXPECT_EQ(gameState.turnsLeft, 14);
    EXPECT_EQ(screenText(5, 40, 31), std::string(31, ' '));
}

} // namespace
