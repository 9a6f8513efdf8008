// The built game on terminals of other kinds, read back through a terminal emulator: one in
// a Latin-1 locale, and ones that draw East Asian ambiguous characters one or two cells
// wide, which the game asks at start.
#include "support/game_literals.h"
#include "support/game_session.h"
#include "support/test_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

constexpr std::string_view boardTitle = "Q U O R B A L I N T H";
constexpr std::string_view beginSync = "\x1b[?2026h";
// The width probe: ═ on row 2, then a request for the cursor's position.
constexpr std::string_view utf8Probe = "\x1b[2H\xe2\x95\x90\x1b[6n";
constexpr std::string_view lineGraphicsProbe = "\x1b[2H\x1b(0q\x1b(B\x1b[6n";
// What a terminal answers the probe with when ═ took one cell, and when it took two.
constexpr std::string_view oneCell = "\x1b[2;2R";
constexpr std::string_view twoCells = "\x1b[2;3R";

RunOptions inLocale(std::vector<std::pair<std::string, std::string>> environment) {
    RunOptions options;
    options.fakeTime = frozenClock;
    options.environment = std::move(environment);
    return options;
}

RunOptions inLatin1() {
    return inLocale(localeEnvironment(latin1Locale()));
}

bool hasC1Byte(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) < 0xA0;
    });
}

// The probe goes out first, and the title's frame right after it in the same write: the
// game does not wait for the answer.
void expectProbeThenTitle(const std::string& output, std::string_view probe) {
    EXPECT_TRUE(output.starts_with(std::string(probe) + std::string(beginSync)))
        << output.substr(0, 40);
}

// In a Latin-1 terminal the frames are drawn with its line graphics (single lines), the
// texts stay whole, and no byte goes out that it would take for a C1 control. Keys typed
// there are read in Latin-1.
TEST(TerminalKinds, Latin1TerminalGetsJoinedFramesAndNoC1Byte) {
    ASSERT_FALSE(latin1Locale().path.empty());
    GameSession game(inLatin1(), Encoding::latin1);
    expectProbeThenTitle(game.output, lineGraphicsProbe);
    EXPECT_TRUE(sameScreen(withSingleLines(loadFixture("title")), game.screen()));
    ASSERT_TRUE(game.press("\ry", "I N S T R U C T I O N S"));
    EXPECT_TRUE(sameScreen(withSingleLines(loadFixture("instructions")), game.screen()));
    ASSERT_TRUE(game.press("\r", boardTitle));
    EXPECT_TRUE(sameScreen(withSingleLines(loadFixture("first_board")), game.screen()));
    ASSERT_TRUE(game.press("M4881", "Y O U   G O T   I T"));
    EXPECT_TRUE(sameScreen(withSingleLines(loadFixture("win")), game.screen()));

    // Any key starts the next game: 0x9D is none (a C1 control there), é in Latin-1 is.
    game.press("\x9d", "");
    EXPECT_TRUE(sameScreen(withSingleLines(loadFixture("win")), game.screen()));
    ASSERT_TRUE(game.press("\xe9", "Code's done     1"));
    EXPECT_TRUE(sameScreen(withSingleLines(loadFixture("next_game")), game.screen()));

    sendBytes(game.process, "s");
    ASSERT_EQ(game.waitForEnd(), 0);
    EXPECT_FALSE(hasC1Byte(game.output));
    EXPECT_TRUE(game.output.ends_with(lineGraphicsReleaseBytes));
}

// Whether `output` erases cells in the current colours: EL or ECH.
bool erasesCells(std::string_view output) {
    for (std::size_t at = output.find("\x1b["); at != std::string_view::npos;
         at = output.find("\x1b[", at + 1)) {
        std::size_t end = at + 2;
        while (end < output.size() && output[end] >= '0' && output[end] <= '9') {
            ++end;
        }
        if (end < output.size() && (output[end] == 'K' || output[end] == 'X')) {
            return true;
        }
    }
    return false;
}

// GNU screen with its defaults (TERM=screen, whose entry lacks bce) erases in the
// terminal's own colours, which on a light background are not black: every cell of the
// title, the question and the board is black all the same, and at the end the rows below
// the board are the terminal's own again. xterm-256color has bce: blanks are erased there.
TEST(TerminalKinds, ATerminalWithoutBceShowsEveryCellOnBlack) {
    RunOptions options = inLocale({});
    options.term = "screen";
    GameSession game(options, Encoding::utf8, Erase::inDefaultColour);
    EXPECT_TRUE(matchesFixture("title", game.screen()));
    ASSERT_TRUE(game.press("\r", "Do you want and/or need instructions?"));
    EXPECT_TRUE(matchesFixture("question", game.screen()));
    ASSERT_TRUE(game.press("n", boardTitle));
    EXPECT_TRUE(matchesFixture("first_board", game.screen()));
    sendBytes(game.process, "s");
    ASSERT_EQ(game.waitForEnd(), 0);
    EXPECT_TRUE(matchesFixture("surrender", game.screen()));
    EXPECT_FALSE(erasesCells(game.output));

    // The fields blanked as a turn is played.
    GameSession turn(options, Encoding::utf8, Erase::inDefaultColour);
    ASSERT_TRUE(turn.press("\rnm1234", "Turn's left  14"));
    EXPECT_TRUE(matchesFixture("scored_turn", turn.screen()));
    EXPECT_FALSE(erasesCells(turn.output));

    GameSession xterm(inLocale({}));
    ASSERT_TRUE(xterm.press("\ry", "I N S T R U C T I O N S"));
    ASSERT_TRUE(xterm.press("\r", boardTitle));
    EXPECT_TRUE(erasesCells(xterm.output));
}

// The C locale stays UTF-8, as C.UTF-8 is: the same bytes, with no character set chosen.
TEST(TerminalKinds, TheDefaultLocaleWritesUtf8AsAUtf8OneDoes) {
    std::string outputs[2];
    const char* const locales[] = {"C.UTF-8", "C"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(locales[i]);
        GameSession game(inLocale({{"LC_ALL", locales[i]}}));
        ASSERT_TRUE(game.press("\rn", boardTitle));
        EXPECT_TRUE(matchesFixture("first_board", game.screen()));
        sendBytes(game.process, "s");
        ASSERT_EQ(game.waitForEnd(), 0);
        outputs[i] = game.output;
        expectProbeThenTitle(outputs[i], utf8Probe);
        EXPECT_NE(outputs[i].find("\xe2\x95\x94\xe2\x95\x90"), std::string::npos) << "╔═";
        EXPECT_EQ(outputs[i].find("\x1b("), std::string::npos);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// The plain stream of a redirected output is the same UTF-8 in every locale.
TEST(TerminalKinds, TheRedirectedStreamIsTheSameInLatin1) {
    ASSERT_FALSE(latin1Locale().path.empty());
    const std::string keys = "\rnm1234hs";
    const PipeResult latin1 = runWithPipes(inLatin1(), keys);
    const PipeResult utf8 = runWithPipes(inLocale({{"LC_ALL", "C.UTF-8"}}), keys);
    EXPECT_EQ(latin1.status, 0);
    EXPECT_EQ(latin1.output, utf8.output);
    EXPECT_NE(latin1.output.find("\xe2\x95\x94"), std::string::npos) << "╔ in UTF-8";
}

// Bytes sent to the game as a terminal of some kind would send them (the answer to the
// probe among typed keys), the text that shows once they are taken, and the screen then.
struct ProbeStep {
    std::string bytes;
    std::string_view shows;
    std::function<ScreenShot()> screen;
};

std::function<ScreenShot()> fixture(const char* name) {
    return [name] { return loadFixture(name); };
}
std::function<ScreenShot()> inAscii(const char* name) {
    return [name] { return withAsciiLines(loadFixture(name)); };
}

// The answer decides the glyphs whenever it comes, and only the first counts; it is never
// a key and takes none with it; a terminal that never answers costs no wait.
TEST(TerminalKinds, TheWidthProbeIsAnsweredAsEachTerminalWould) {
    struct Case {
        const char* name;
        std::vector<ProbeStep> steps;
    };
    const std::string key2 = "2";
    const Case cases[] = {
        {"one cell",
         {{std::string(oneCell), titlePrompt, fixture("title")},
          {"\rn", boardTitle, fixture("first_board")}}},
        {"two cells",
         {{std::string(twoCells), titlePrompt, inAscii("title")},
          {"\rn", boardTitle, inAscii("first_board")}}},
        {"no answer", {{"\rn", boardTitle, fixture("first_board")}}},
        {"two cells, the answer among the keys that leave the title",
         {{"\r" + std::string(twoCells) + "n", boardTitle, inAscii("first_board")}}},
        {"two cells, the answer late, among digits typed into the guess field",
         {{"\rnm1", "Your  guess  1   ", [] { return guessOpened("first_board", "1"); }},
          {key2 + std::string(twoCells) + "3", "Your  guess  123 ",
           [] { return withAsciiLines(guessOpened("first_board", "123")); }}}},
        {"one cell, and a later report that says two",
         {{std::string(oneCell) + "\rn", boardTitle, fixture("first_board")},
          {std::string(twoCells) + "m", "Your  guess      ",
           [] { return guessOpened("first_board", ""); }}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = inLocale({{"LC_ALL", "C.UTF-8"}});
        options.answersCursorRequests = false; // the steps answer
        GameSession game(options);
        expectProbeThenTitle(game.output, utf8Probe);
        for (const ProbeStep& step : c.steps) {
            SCOPED_TRACE(step.shows);
            ASSERT_TRUE(game.press(step.bytes, step.shows));
            EXPECT_TRUE(sameScreen(step.screen(), game.screen()));
        }
    }
}

} // namespace
