// Whole screens of the built game in an 80x25 pseudo-terminal, read back through a
// terminal emulator and compared with the fixtures, characters and colours.
#include "support/game_session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

// A frozen clock 37 seconds past a minute in December: the first code is 4881.
constexpr const char* december = "2024-12-01 10:00:37";

constexpr std::string_view enter = "\r";
constexpr std::string_view backspace = "\x7f";
constexpr std::string_view up = "\x1b[A";
constexpr std::string_view f1 = "\x1bOP";

constexpr std::string_view boardTitle = "Q U O R B A L I N T H";
constexpr std::string_view instructionsQuestion = "Do you want and/or need instructions?";
constexpr std::string_view winMessage = "***** Y O U   G O T   I T *****";

RunOptions gameOptions(std::vector<std::string> arguments = {}, int rows = 25) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.rows = rows;
    options.fakeTime = december;
    return options;
}

// Past the title and the question, on the first board.
void toFirstBoard(GameSession& game) {
    ASSERT_TRUE(game.press(enter, instructionsQuestion));
    ASSERT_TRUE(game.press("n", boardTitle));
}

std::string keysRepeated(std::string_view keys, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += keys;
    }
    return all;
}

TEST(TerminalGame, TitleQuestionAndInstructionsTakeOnlyTheirKeys) {
    GameSession game(gameOptions());
    EXPECT_TRUE(matchesFixture("title", game.screen()));

    // Letters, Esc, cursor and function keys leave the title waiting for Enter.
    sendBytes(game.process, "y\x1b");
    game.settle();
    sendBytes(game.process, std::string(up) + std::string(f1) + "n");
    game.settle();
    EXPECT_TRUE(matchesFixture("title", game.screen()));

    ASSERT_TRUE(game.press(enter, instructionsQuestion));
    sendBytes(game.process, std::string(enter) + "5q" + std::string(up));
    game.settle();
    EXPECT_TRUE(matchesFixture("question", game.screen()));

    ASSERT_TRUE(game.press("y", "I N S T R U C T I O N S"));
    EXPECT_TRUE(matchesFixture("instructions", game.screen()));
    sendBytes(game.process, "ny ");
    game.settle();
    EXPECT_TRUE(matchesFixture("instructions", game.screen())) << "only Enter leaves the page";

    ASSERT_TRUE(game.press(enter, boardTitle));
    EXPECT_TRUE(matchesFixture("first_board", game.screen()));
}

TEST(TerminalGame, AnswerNGoesStraightToTheFirstBoard) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    EXPECT_TRUE(matchesFixture("first_board", game.screen()));
}

TEST(TerminalGame, KeysThatAreNoCommandUseNoTurn) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    for (std::string_view key :
         {std::string_view("q"), std::string_view("G"), std::string_view("x"), enter, up, f1}) {
        sendBytes(game.process, key);
        game.settle();
    }
    EXPECT_TRUE(matchesFixture("first_board", game.screen()));
}

TEST(TerminalGame, AScoredTurnThenTwoHintsAndARefusedThird) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    // 9 taken back with Backspace; the field is full at the fourth digit.
    sendBytes(game.process, "m9");
    game.settle();
    ASSERT_TRUE(game.press(std::string(backspace) + "1234", "1234"));
    EXPECT_TRUE(matchesFixture("scored_turn", game.screen()));

    // From this generator state the hints draw the positions 3 and 4.
    ASSERT_TRUE(game.press("hH", "##81"));
    ASSERT_TRUE(game.press("h", "##81"));
    EXPECT_TRUE(matchesFixture("hints", game.screen()));
}

TEST(TerminalGame, AWinThenTheNextGameCountsTheCode) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    ASSERT_TRUE(game.press("M4881", winMessage));
    EXPECT_TRUE(matchesFixture("win", game.screen()));
    ASSERT_TRUE(game.press("x", "Code's done     1"));
    EXPECT_TRUE(matchesFixture("next_game", game.screen()));
}

TEST(TerminalGame, FifteenWrongGuessesLoseAndAKeyStartsAFreshGame) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    ASSERT_TRUE(game.press(keysRepeated("m0000", 15), "Actual code  4881"));
    EXPECT_TRUE(matchesFixture("loss", game.screen()));
    ASSERT_TRUE(game.press(" ", "Actual code  ####"));
    EXPECT_TRUE(matchesFixture("first_board", game.screen())) << "no code done, no history";
}

TEST(TerminalGame, SurrenderShowsTheCodeAndHandsTheTerminalBack) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    sendBytes(game.process, "s");
    const int status = game.waitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const ScreenShot last = game.screen();
    EXPECT_TRUE(matchesFixture("surrender", last));
    EXPECT_TRUE(last.cursorVisible);
    EXPECT_TRUE(sameTermios(game.process.before, game.atEnd));
}

// The fixture with every colour that shows turned to 7.
ScreenShot inMonochrome(std::string_view name) {
    ScreenShot screen = loadFixture(name);
    for (std::string& row : screen.colours) {
        for (char& colour : row) {
            colour = colour == ' ' ? ' ' : '7';
        }
    }
    return screen;
}

TEST(TerminalGame, MonochromeSwitchDrawsEveryScreenInColour7) {
    GameSession game(gameOptions({"/M"}));
    EXPECT_TRUE(sameScreen(inMonochrome("title"), game.screen()));
    ASSERT_TRUE(game.press(enter, instructionsQuestion));
    ASSERT_TRUE(game.press("Y", "I N S T R U C T I O N S"));
    EXPECT_TRUE(sameScreen(inMonochrome("instructions"), game.screen()));
    ASSERT_TRUE(game.press(enter, boardTitle));
    EXPECT_TRUE(sameScreen(inMonochrome("first_board"), game.screen()));
    ASSERT_TRUE(game.press("M4881", winMessage));
    EXPECT_TRUE(sameScreen(inMonochrome("win"), game.screen()));
}

TEST(TerminalGame, A24RowTerminalShowsTheBoardWhole) {
    GameSession game(gameOptions({}, 24));
    EXPECT_TRUE(sameScreen(topRows(loadFixture("title"), 24), game.screen()));
    toFirstBoard(game);
    EXPECT_TRUE(sameScreen(topRows(loadFixture("first_board"), 24), game.screen()));
    ASSERT_TRUE(game.press("m1234", "1234"));
    EXPECT_TRUE(sameScreen(topRows(loadFixture("scored_turn"), 24), game.screen()));
}

} // namespace
