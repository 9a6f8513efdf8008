// The built game on terminals of other kinds, read back through a terminal emulator: one in
// a Latin-1 locale, beside those in UTF-8 and in the default locale.
#include "support/game_session.h"
#include "support/test_locale.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr const char* december = "2024-12-01 10:00:37"; // the first code is 4881
constexpr std::string_view titlePrompt = "Press enter/return to continue.";
constexpr std::string_view boardTitle = "Q U O R B A L I N T H";

RunOptions inLocale(std::vector<std::pair<std::string, std::string>> environment) {
    RunOptions options;
    options.fakeTime = december;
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

// In a Latin-1 terminal the frames are drawn with its line graphics (single lines), the
// texts stay whole, and no byte goes out that it would take for a C1 control. Keys typed
// there are read in Latin-1.
TEST(TerminalKinds, Latin1TerminalGetsJoinedFramesAndNoC1Byte) {
    ASSERT_FALSE(latin1Locale().path.empty());
    GameSession game(inLatin1(), Encoding::latin1);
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
    EXPECT_TRUE(game.output.ends_with("\x1b[?2026l\x1b(B\x1b[0m\x1b[?7h\x1b[?25h"));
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

} // namespace
