#include "frame/field_editor.h"

#include "frame/text_console.h"
#include "support/piped_console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

class ReadField : public PipedConsole {
  protected:
    // The guess field at row 8, column 17, with marks on the cells either side of it.
    static void placeGuessField() {
        locate(8, 16);
        printText("|    |");
        locate(8, 17);
    }
};

TEST_F(ReadField, GuessFieldShowsExactlyItsTextWithTheCursorJustAfter) {
    const struct {
        std::string typed;
        std::string result;
        std::string rest; // what stays in the keyboard queue
    } cases[] = {
        {"1234", "1234", ""},
        {"12345\r", "1234", "5\r"},              // full: ends without Enter
        {"12\r", "12", ""},                      // early Enter
        {"\r3", "", "3"},                        // empty field
        {"12\b345", "1345", ""},                 // Backspace erases the 2
        {"\b\b\r", "", ""},                      // Backspace on an empty field
        {"1\b\b2\b\b\b34\r", "34", ""},          // more Backspaces than characters
        {"a 1\x1b[A2Z\0"s + "\t34", "1234", ""}, // letters, Space, Esc, arrow, NUL, Tab
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        clearScreen();
        placeGuessField();
        type(c.typed);

        EXPECT_EQ(readField(4, "1234567890"), c.result);

        EXPECT_EQ(screenText(8, 16, 6),
                  "|" + c.result + std::string(4 - c.result.size(), ' ') + "|");
        EXPECT_EQ(consoleScreen().cursorRow, 8);
        EXPECT_EQ(consoleScreen().nextColumn, 17 + static_cast<int>(c.result.size()));
        for (const char key : c.rest) {
            EXPECT_EQ(pollKey(), std::string(1, key));
        }
        EXPECT_EQ(pollKey(), "");
    }
}

// The keys from a pseudo-terminal, decoded as a player's terminal sends them: there an
// extended key is two characters, code 0 and its scan code.
class ReadFieldAtTerminal : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        screenOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(screenOut, 0);
        consoleStart({.inputFd = slave, .outputFd = screenOut});
        alarm(30); // a key that never comes fails the test instead of hanging it
    }
    void TearDown() override {
        alarm(0);
        close(master);
        close(slave);
        close(screenOut);
    }
    void type(std::string_view bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

  private:
    int master = -1;
    int slave = -1;
    int screenOut = -1;
};

TEST_F(ReadFieldAtTerminal, ExtendedKeysAreNeverAccepted) {
    // Alt+B, Alt+N and Alt+M have the scan codes 48, 49 and 50: the codes of 0, 1 and 2.
    const std::string altBNM = "\x1b"
                               "b\x1b"
                               "n\x1b"
                               "m";
    const struct {
        std::string typed;
        std::string result;
    } cases[] = {
        {altBNM + "\r", ""},
        {"1" + altBNM + "2\r", "12"},
        {"12" + altBNM + "34", "1234"},
        {"1\x1b[A\x1bOP\x1b[3~2\r", "12"}, // Up, F1, Del
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        clearScreen();
        locate(8, 16);
        printText("|    |");
        locate(8, 17);
        type(c.typed);

        EXPECT_EQ(readField(4, "1234567890"), c.result);

        EXPECT_EQ(screenText(8, 16, 6),
                  "|" + c.result + std::string(4 - c.result.size(), ' ') + "|");
        EXPECT_EQ(consoleScreen().nextColumn, 17 + static_cast<int>(c.result.size()));
        EXPECT_EQ(pollKey(), "");
    }
}

TEST_F(ReadField, FieldModeTakesItsLengthAndAllowedSetFromTheCaller) {
    locate(3, 5);
    type("QaxAB");
    EXPECT_EQ(readField(2, "AB"), "AB");
    EXPECT_EQ(screenText(3, 5, 3), "AB ");
    EXPECT_EQ(consoleScreen().nextColumn, 7);
}

TEST_F(ReadField, SingleKeyModeReturnsAndEchoesAnyKeyAsTyped) {
    const struct {
        std::string key;
        int rowAfter; // the echo's line end; Enter adds one of its own
    } cases[] = {
        {"m", 22},  {"S", 22},    {"z", 22},   {"7", 22},
        {"\b", 22}, {"\x1b", 22}, {"\0"s, 22}, {"\r", 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key));
        clearScreen();
        locate(21, 12);
        type(c.key + "M");

        EXPECT_EQ(readField(1, "QGSMH"), c.key);

        const std::string shown = c.key == "\r" ? " " : c.key; // Enter leaves its cell blank
        EXPECT_EQ(screenText(21, 12, 2), shown + " ");
        EXPECT_EQ(consoleScreen().cursorRow, c.rowAfter);
        EXPECT_EQ(consoleScreen().nextColumn, 1);
        EXPECT_EQ(pollKey(), "M"); // only one key was taken
    }
}

} // namespace
