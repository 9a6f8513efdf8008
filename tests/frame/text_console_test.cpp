// pollKey on a real pipe and a real pseudo-terminal, in-process, and the fatal error.
#include "frame/text_console.h"

#include "support/pty_runner.h"
#include "support/vterm_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe() {
        close(ends[0]);
        close(ends[1]);
    }
    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

// A key that never comes fails the test instead of hanging it.
class PollKey : public testing::Test {
  protected:
    void SetUp() override { alarm(30); }
    void TearDown() override { alarm(0); }
};

std::vector<std::string> pollAll(std::size_t count) {
    std::vector<std::string> keys;
    while (keys.size() < count) {
        if (std::string key = pollKey(); !key.empty()) {
            keys.push_back(key);
        }
    }
    return keys;
}

TEST_F(PollKey, PipedBytesComeOneKeyPerCallInOrderUndecoded) {
    Pipe keys;
    Pipe screen;
    consoleStart({.inputFd = keys.ends[0], .outputFd = screen.ends[1]});
    EXPECT_EQ(pollKey(), "") << "nothing typed";
    keys.write("a\x1b[A\x7f\r\x03\xc3");
    EXPECT_EQ(pollAll(8),
              (std::vector<std::string>{"a", "\x1b", "[", "A", "\x7f", "\r", "\x03", "\xc3"}));
    EXPECT_EQ(pollKey(), "");
}

TEST_F(PollKey, EndOfPipedInputEndsTheProgramWithStatusZero) {
    EXPECT_EXIT(
        {
            Pipe keys;
            const int screen = open("/dev/null", O_WRONLY);
            consoleStart({.inputFd = keys.ends[0], .outputFd = screen});
            keys.write("x");
            close(keys.ends[1]);
            pollAll(1);
            for (;;) {
                pollKey();
            }
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PollKey, TerminalKeysAreDecoded) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    consoleStart({.inputFd = slave, .outputFd = slave});
    const std::string typed = "\x1b[A"
                              "\x7f"
                              "\xc3\xa9"
                              "\x1b[1;5A"
                              "q"
                              "\x1b";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // Up, Backspace as 8, é as its code page 437 code, Ctrl+Up dropped, then the lone
    // Esc once nothing has followed it.
    EXPECT_EQ(pollAll(4), (std::vector<std::string>{"\0H"s, "\x08", "\x82", "q"}));
    EXPECT_EQ(pollAll(1), (std::vector<std::string>{"\x1b"}));
    consoleFlush();
    close(master);
    close(slave);
}

// The fatal error runs in a child: it writes its note, waits for a key and exits.
std::string fatalOutput(void (*call)()) {
    char path[] = "/tmp/quorbalinth-fatal-XXXXXX";
    const int output = mkstemp(path);
    int keys[2];
    EXPECT_EQ(pipe(keys), 0);
    EXPECT_EQ(write(keys[1], "k", 1), 1);
    EXPECT_EXIT(
        {
            consoleStart({.inputFd = keys[0], .outputFd = output});
            printText("half a line");
            call();
        },
        testing::ExitedWithCode(1), "");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    unlink(path);
    close(output);
    close(keys[0]);
    close(keys[1]);
    return text.str();
}

// The note names the caller's file as it stands in the source tree and the caller's line:
// the same text from every checkout, short enough for one row.
TEST(IllegalFunctionCall, ArgumentsOutOfRangeStopTheProgram) {
    const struct {
        void (*call)();
        int line;
    } calls[] = {
        {[] { locate(0, 1); }, __LINE__},
        {[] { locate(26, 1); }, __LINE__},
        {[] { locate(1, 0); }, __LINE__},
        {[] { locate(1, 81); }, __LINE__},
        {[] { locate(std::nullopt, -3); }, __LINE__},
        {[] { setColour(32); }, __LINE__},
        {[] { setColour(7, 16); }, __LINE__},
        {[] { setColour(-1, 0); }, __LINE__},
    };
    for (const auto& [call, line] : calls) {
        EXPECT_EQ(fatalOutput(call), "half a line\r\nIllegal function call\r\n"
                                     "in tests/frame/text_console_test.cpp line " +
                                         std::to_string(line) +
                                         "\r\nHit any key to return to system\r\n");
    }
}

// On a terminal the fatal error waits for its key with the hidden cursor on the row below
// its note, where the next output would go.
TEST(IllegalFunctionCall, WaitsForItsKeyWithTheCursorBelowTheNote) {
    PtyProcess process;
    int slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&process.master, &slave, nullptr, nullptr, &size), 0);
    process.pid = fork();
    if (process.pid == 0) {
        close(process.master);
        consoleStart({.inputFd = slave, .outputFd = slave});
        clearScreen();
        printText("half a line");
        locate(0, 1);
        _exit(2);
    }
    close(slave);
    std::string output;
    ASSERT_TRUE(readUntil(process, output, "Hit any key to return to system"));
    readQuiet(process, output);
    Emulator emulator;
    emulator.feed(output);
    const ScreenShot screen = emulator.screen();
    EXPECT_EQ(screen.text[3].substr(0, 31), "Hit any key to return to system");
    EXPECT_FALSE(screen.cursorVisible);
    EXPECT_EQ(screen.cursorRow, 5);
    EXPECT_EQ(screen.cursorColumn, 1);
    sendBytes(process, "k");
    EXPECT_EQ(waitForExit(process), 1 << 8);
}

TEST(IllegalFunctionCall, ValidEdgesAreAccepted) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    consoleStart({.inputFd = keys[0], .outputFd = open("/dev/null", O_WRONLY)});
    locate(25, 80);
    setColour(31, 15);
    locate(1, 1, true);
    EXPECT_EQ(consoleScreen().cursorRow, 1);
    EXPECT_EQ(consoleScreen().foreground, 31);
    close(keys[0]);
    close(keys[1]);
}

} // namespace
