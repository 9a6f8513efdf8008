// Whole screens of the built game in an 80x25 pseudo-terminal, read back through a
// terminal emulator and compared with the fixtures, characters and colours.
#include "support/game_literals.h"
#include "support/game_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::string_view enter = "\r";
constexpr std::string_view backspace = "\x7f";
constexpr std::string_view up = "\x1b[A";
constexpr std::string_view f1 = "\x1bOP";
// Alt+B, Alt+N and Alt+M as a terminal sends them: their scan codes are the codes of 0, 1, 2.
constexpr std::string_view altBNM = "\x1b"
                                    "b\x1b"
                                    "n\x1b"
                                    "m";

constexpr std::string_view boardTitle = "Q U O R B A L I N T H";
constexpr std::string_view instructionsQuestion = "Do you want and/or need instructions?";
constexpr std::string_view winMessage = "***** Y O U   G O T   I T *****";

RunOptions gameOptions(std::vector<std::string> arguments = {}, int rows = 25) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.rows = rows;
    options.fakeTime = frozenClock;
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

// Each run of keys that must do nothing ends with the one key that acts; the screen
// that key leads to shows that the keys before it were read and did nothing.
TEST(TerminalGame, TitleQuestionAndInstructionsTakeOnlyTheirKeys) {
    GameSession game(gameOptions());
    EXPECT_TRUE(matchesFixture("title", game.screen()));

    // Letters, Esc, cursor and function keys leave the title waiting for Enter.
    sendBytes(game.process, "y\x1b");
    game.settle(); // the Esc on its own
    ASSERT_TRUE(game.press(std::string(up) + std::string(f1) + "n" + std::string(enter),
                           instructionsQuestion));
    EXPECT_TRUE(matchesFixture("question", game.screen()));

    ASSERT_TRUE(
        game.press(std::string(enter) + "5q" + std::string(up) + "y", "I N S T R U C T I O N S"));
    EXPECT_TRUE(matchesFixture("instructions", game.screen()));

    // Only Enter leaves the page: a key that left it early would let M and 1 open a
    // guess, and the Enter would score it.
    ASSERT_TRUE(game.press("ny m1" + std::string(enter), boardTitle));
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
    const std::string keys = "qGx" + std::string(enter) + std::string(up) + std::string(f1);
    ASSERT_TRUE(game.press(keys + "m1", "Your  guess  1   "));
    EXPECT_TRUE(sameScreen(guessOpened("first_board", "1"), game.screen()));
}

TEST(TerminalGame, AScoredTurnThenTwoHintsAndARefusedThird) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    // 9 taken back with Backspace; the field is full at the fourth digit.
    ASSERT_TRUE(game.press("m9", "Your  guess  9   "));
    ASSERT_TRUE(game.press(std::string(backspace) + "1234", "Turn's left  14"));
    EXPECT_TRUE(matchesFixture("scored_turn", game.screen()));

    // From this generator state the hints draw the positions 3 and 4.
    ASSERT_TRUE(game.press("hH", "##81"));
    EXPECT_TRUE(matchesFixture("hints", game.screen()));

    // The refused third hint and the extended keys in the guess field change nothing.
    ASSERT_TRUE(game.press("hm" + std::string(altBNM) + "1", "Your  guess  1   "));
    EXPECT_TRUE(sameScreen(guessOpened("hints", "1"), game.screen()));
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
    for (const char* tail : {"/m", "x/m"}) { // in lower case, as a player types it
        SCOPED_TRACE(tail);
        GameSession game(gameOptions({tail}));
        EXPECT_TRUE(sameScreen(inMonochrome("title"), game.screen()));
        ASSERT_TRUE(game.press(enter, instructionsQuestion));
        ASSERT_TRUE(game.press("Y", "I N S T R U C T I O N S"));
        EXPECT_TRUE(sameScreen(inMonochrome("instructions"), game.screen()));
        ASSERT_TRUE(game.press(enter, boardTitle));
        EXPECT_TRUE(sameScreen(inMonochrome("first_board"), game.screen()));
        ASSERT_TRUE(game.press("M4881", winMessage));
        EXPECT_TRUE(sameScreen(inMonochrome("win"), game.screen()));
    }
}

TEST(TerminalGame, A24RowTerminalShowsTheBoardWhole) {
    GameSession game(gameOptions({}, 24));
    EXPECT_TRUE(sameScreen(topRows(loadFixture("title"), 24), game.screen()));
    toFirstBoard(game);
    EXPECT_TRUE(sameScreen(topRows(loadFixture("first_board"), 24), game.screen()));
    ASSERT_TRUE(game.press("m1234", "1234"));
    EXPECT_TRUE(sameScreen(topRows(loadFixture("scored_turn"), 24), game.screen()));
}

// ---- Waits, and the terminal's manners at each

// A wait of the game: the keys that lead there from the title, the screen it shows, and
// a key that ends it with the text that follows.
struct Wait {
    const char* name;
    std::string keysThere;
    ScreenShot (*shows)();
    std::string key;
    std::string_view next;
};

ScreenShot fixtureTitle() {
    return loadFixture("title");
}
ScreenShot fixtureQuestion() {
    return loadFixture("question");
}
ScreenShot fixtureInstructions() {
    return loadFixture("instructions");
}
ScreenShot fixtureFirstBoard() {
    return loadFixture("first_board");
}
ScreenShot fixtureGuessField() {
    return guessOpened("first_board", "");
}
ScreenShot fixtureWin() {
    return loadFixture("win");
}
ScreenShot fixtureLoss() {
    return loadFixture("loss");
}

std::vector<Wait> everyWait() {
    return {
        {"the title", "", fixtureTitle, "\r", instructionsQuestion},
        {"the instructions question", "\r", fixtureQuestion, "n", boardTitle},
        {"the instructions page", "\ry", fixtureInstructions, "\r", boardTitle},
        {"the command prompt", "\rn", fixtureFirstBoard, "m", "Your  guess      "},
        {"the guess field", "\rnm", fixtureGuessField, "1234", "Turn's left  14"},
        {"after a won game", "\rnM4881", fixtureWin, "x", "Code's done     1"},
        {"after a lost game", "\rn" + keysRepeated("m0000", 15), fixtureLoss, "x",
         "Actual code  ####"},
    };
}

// Types the keys ahead, as a quick player does, and takes in the screens they lead to.
void reach(GameSession& game, const std::string& keys) {
    sendBytes(game.process, keys);
    game.settle();
}

// At every wait the game sleeps until something happens, and then acts at once: Ctrl+L
// draws over whatever another program wrote on the terminal, a resize repaints, the
// wait's key is taken. Ctrl+L is no key of the game's: nothing else changes.
TEST(TerminalGame, EveryWaitRedrawsOnCtrlLAndOnAResizeAndTakesItsKey) {
    for (const Wait& wait : everyWait()) {
        SCOPED_TRACE(wait.name);
        GameSession game(gameOptions());
        reach(game, wait.keysThere);
        ASSERT_TRUE(sameScreen(wait.shows(), game.screen()));

        // A message from elsewhere (wall, a background job) over the board.
        game.emulator.feed("\x1b[0m\x1b[3;10HBroadcast message: the system is going down"
                           "\x1b[12;1H\x1b[44m" +
                           std::string(80, '#'));
        sendBytes(game.process, "\x0c");
        game.settle();
        EXPECT_TRUE(sameScreen(wait.shows(), game.screen())) << "after Ctrl+L";

        resizePty(game.process, 20, 60);
        game.emulator.resize(20, 60);
        EXPECT_TRUE(game.waitForText("at least 80")) << "the notice, at once";
        resizePty(game.process, 25, 80);
        game.emulator.resize(25, 80);
        game.settle();
        EXPECT_TRUE(sameScreen(wait.shows(), game.screen())) << "after the resize";

        EXPECT_TRUE(game.press(wait.key, wait.next)) << "its key";
    }
}

// Left alone at a wait for two seconds, a game that sleeps until a key, a signal or the
// Esc timer wakes a few times at most (a one-off wake-up, a late flush); one that slept
// 10 ms at a time would wake two hundred times, one that looked about it twice a second,
// four times.
constexpr long wakeUpsWhileNothingHappens = 3;

long wakeUpsLeftAlone(pid_t game) {
    const long before = voluntarySwitches(game);
    poll(nullptr, 0, 2000);
    const long after = voluntarySwitches(game);
    return before < 0 || after < 0 ? std::numeric_limits<long>::max() : after - before;
}

TEST(TerminalGame, EveryWaitSleepsWhileNothingHappens) {
    struct Step {
        const char* wait;
        std::string keys; // from the wait before
        std::string_view shows;
    };
    const std::vector<Step> steps = {
        {"the title", "", titlePrompt},
        {"the instructions question", "\r", instructionsQuestion},
        {"the instructions page", "y", "I N S T R U C T I O N S"},
        {"the command prompt", "\r", boardTitle},
        {"the guess field", "m", "Your  guess      "},
        {"after a won game", "4881", winMessage},
        {"after a lost game", "x" + keysRepeated("m0000", 15), "Turn's left   0"},
    };
    // Keys piped in are waited for in another way; the first waits show it.
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "keys piped in" : "keys typed on the terminal");
        RunOptions options = gameOptions();
        options.pipedInput = piped;
        GameSession game(options);
        for (std::size_t i = 0; i < (piped ? 2 : steps.size()); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE(step.wait);
            ASSERT_TRUE(game.press(step.keys, step.shows));
            EXPECT_LE(wakeUpsLeftAlone(game.process.pid), wakeUpsWhileNothingHappens);
        }
    }
}

// Screen readers, magnifiers and input methods follow the cursor even hidden: at every wait
// it stands where the player's next key goes (the field, the place of the answer), or on
// the row below what was written last.
TEST(TerminalGame, AtEveryWaitTheHiddenCursorStandsWhereTheModelHasIt) {
    struct Step {
        const char* name;
        std::string keys;
        std::string_view shows;
        int row;
        int column;
    };
    const Step steps[] = {
        {"the title", "", titlePrompt, 21, 1},
        {"the instructions question", std::string(enter), instructionsQuestion, 21, 1},
        {"the instructions page", "y", "I N S T R U C T I O N S", 21, 1},
        {"the command prompt", std::string(enter), boardTitle, 21, 12},
        {"the guess field, empty", "m", "Your  guess      ", 8, 17},
        {"the guess field, one digit", "1", "Your  guess  1   ", 8, 18},
        {"the guess field, two digits", "2", "Your  guess  12  ", 8, 19},
        {"the guess field, three digits", "3", "Your  guess  123 ", 8, 20},
        {"the command prompt after a turn", "4", "Turn's left  14", 21, 12},
        {"after a won game", "m4881", winMessage, 7, 1},
        {"the next game's command prompt", "x", "Code's done     1", 21, 12},
        {"after a lost game", keysRepeated("m0000", 15), "Turn's left   0", 22, 1},
    };
    GameSession game(gameOptions());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(game.press(step.keys, step.shows));
        const ScreenShot screen = game.screen();
        EXPECT_FALSE(screen.cursorVisible);
        EXPECT_EQ(screen.cursorRow, step.row);
        EXPECT_EQ(screen.cursorColumn, step.column);
    }
}

TEST(TerminalGame, ALoneEscStillSettlesAtOnceAndASplitKeyIsReadWhole) {
    struct Case {
        const char* name;
        std::string first;
        std::string rest;
        int pauseMs;
    };
    const Case cases[] = {
        // If the Esc waited for more, Esc 5 would be Alt+5 and leave no digit.
        {"a lone Esc, then a digit 60 ms later", "\x1b", "5", 60},
        {"F12 cut after ESC [2, the rest 100 ms later", "\x1b[2", "4~5", 100},
        {"Up cut after ESC [, the rest 100 ms later", "\x1b[", "A5", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameSession game(gameOptions());
        reach(game, "\rnm");
        sendBytes(game.process, c.first);
        poll(nullptr, 0, c.pauseMs);
        ASSERT_TRUE(game.press(c.rest, "Your  guess  5   "));
        EXPECT_TRUE(sameScreen(guessOpened("first_board", "5"), game.screen()));
    }
}

// Nothing follows the Esc to settle it: it is a key once its time is up, and after a
// game it starts the next one.
TEST(TerminalGame, ALoneEscWithNothingAfterItStartsTheNextGame) {
    GameSession game(gameOptions());
    toFirstBoard(game);
    ASSERT_TRUE(game.press("M4881", winMessage));
    ASSERT_TRUE(game.press("\x1b", "Code's done     1")) << "after a won game";
    EXPECT_TRUE(matchesFixture("next_game", game.screen()));
    ASSERT_TRUE(game.press(keysRepeated("m0000", 15), "Turn's left   0"));
    ASSERT_TRUE(game.press("\x1b", "Turn's left  15")) << "after a lost game";
    EXPECT_TRUE(matchesFixture("next_game", game.screen()));
}

// The shell's prompt comes back on the row below the board, which it leaves whole.
TEST(TerminalGame, AfterASurrenderTheCursorStandsBelowTheBoard) {
    for (const std::string keys : {"", "m1234"}) {
        SCOPED_TRACE(keys.empty() ? "no turn scored" : "one turn scored");
        GameSession game(gameOptions());
        toFirstBoard(game);
        reach(game, keys);
        const ScreenShot before = game.screen();
        sendBytes(game.process, "s");
        ASSERT_EQ(game.waitForEnd(), 0);
        const ScreenShot last = game.screen();
        EXPECT_TRUE(last.cursorVisible);
        EXPECT_EQ(last.cursorRow, 23);
        EXPECT_EQ(last.cursorColumn, 1);
        for (std::size_t row = 0; row < last.text.size(); ++row) {
            if (row + 1 == 10 || row + 1 == 21) { // the code shown, the S echoed
                continue;
            }
            EXPECT_EQ(last.text[row], before.text[row]) << "row " << row + 1;
            EXPECT_EQ(last.colours[row], before.colours[row]) << "row " << row + 1;
        }
        EXPECT_NE(last.text[9].find("Actual code  4881"), std::string::npos);
    }
}

// A scripted game watched on a terminal: keys typed there are not the game's, do not
// echo over the board, and are not left for the shell; Ctrl+C typed there stops it.
TEST(TerminalGame, KeysPipedInWhileATerminalWatches) {
    RunOptions options = gameOptions();
    options.pipedInput = true;
    PtyProcess process = startInPty(options);
    Emulator emulator;
    std::string output;
    ASSERT_TRUE(readUntil(process, output, titlePrompt));
    ASSERT_EQ(write(process.keys, "\r", 1), 1);
    ASSERT_TRUE(readUntil(process, output, "instructions?"));
    sendBytes(process, "typed on the terminal\r");
    readQuiet(process, output);
    emulator.feed(output);
    EXPECT_TRUE(sameScreen(loadFixture("question"), emulator.screen()));
    EXPECT_TRUE(currentTermios(process).c_lflag & ISIG) << "Ctrl+C still a signal there";
    ASSERT_EQ(write(process.keys, "ns", 2), 2);
    EXPECT_EQ(waitForExit(process), 0);
    EXPECT_TRUE(sameTermios(currentTermios(process), process.before));
    EXPECT_EQ(unreadInput(process), "");

    PtyProcess stopped = startInPty(options);
    output.clear();
    ASSERT_TRUE(readUntil(stopped, output, titlePrompt));
    sendBytes(stopped, "\x03");
    const int status = waitForExit(stopped);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(sameTermios(currentTermios(stopped), stopped.before));
}

// What the terminal shows when every cell is blank.
ScreenShot blankScreen() {
    std::string rows;
    for (int row = 0; row < screenRows; ++row) {
        rows += "|\n|\n"; // its cells, its colours
    }
    return parseScreen(rows);
}

// Piped keys are bytes, not a terminal's keys: byte 12 is no request to draw the screen
// again but a key like any other. After a game it starts the next one; echoed at the
// command prompt it clears the screen.
TEST(TerminalGame, KeysPipedInTakeByte12AsAKey) {
    RunOptions options = gameOptions();
    options.pipedInput = true;
    GameSession game(options);
    toFirstBoard(game);
    ASSERT_TRUE(game.press("M4881", winMessage));
    ASSERT_TRUE(game.press("\x0c", "Code's done     1")) << "after a won game";
    EXPECT_TRUE(matchesFixture("next_game", game.screen()));
    ASSERT_TRUE(game.press(keysRepeated("m0000", 15), "Turn's left   0"));
    ASSERT_TRUE(game.press("\x0c", "Turn's left  15")) << "after a lost game";
    EXPECT_TRUE(matchesFixture("next_game", game.screen()));
    sendKeys(game.process, "\x0c");
    game.settle();
    EXPECT_TRUE(sameScreen(blankScreen(), game.screen())) << "the echo at the command prompt";
}

// Until the game has put its terminal in raw mode, or has ended.
bool waitForRawMode(const PtyProcess& process) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (!(currentTermios(process).c_lflag & ICANON)) {
            return true;
        }
        const char state = processState(process.pid);
        if (state == 'Z' || state == '?') {
            return false;
        }
        poll(nullptr, 0, 10);
    }
    return false;
}

// It is the screen that a dumb terminal cannot show: with the output a terminal the game
// refuses it before touching anything, keys piped in or not; with the output redirected
// it plays, keys from that terminal or not.
TEST(TerminalGame, ADumbTerminalIsRefusedWheneverTheOutputIsOne) {
    const std::string transcript =
        testing::TempDir() + "quorbalinth-dumb-transcript-" + std::to_string(getpid());
    struct Case {
        const char* name;
        bool pipedInput;
        std::string outputPath;
        bool refused;
    };
    const Case cases[] = {
        {"keys and screen on the terminal", false, "", true},
        {"keys piped in, the screen on the terminal", true, "", true},
        {"keys on the terminal, the screen to a file", false, transcript, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = gameOptions();
        options.term = "dumb";
        options.pipedInput = c.pipedInput;
        options.outputPath = c.outputPath;
        PtyProcess process = startInPty(options);
        std::string output;
        if (c.refused) {
            readQuiet(process, output, 200);
            EXPECT_EQ(waitForExit(process), 1 << 8);
            EXPECT_EQ(output, "quorbalinth: this terminal cannot show the game (TERM=dumb)\r\n");
            EXPECT_TRUE(sameTermios(currentTermios(process), process.before));
            continue;
        }
        EXPECT_TRUE(waitForRawMode(process)) << "the keys are read from the terminal";
        sendKeys(process, "\rns");
        readQuiet(process, output, 200);
        EXPECT_EQ(waitForExit(process), 0);
        EXPECT_EQ(output, "") << "nothing on the terminal";
        std::ifstream file(transcript);
        const std::string written{std::istreambuf_iterator<char>(file), {}};
        EXPECT_NE(written.find(boardTitle), std::string::npos) << written;
        std::remove(transcript.c_str());
    }
}

} // namespace
