// pollKey on a real pipe and a real pseudo-terminal, in-process.
#include "frame/text_console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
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

std::vector<std::string> pollAll(std::size_t count) {
    std::vector<std::string> keys;
    while (keys.size() < count) {
        if (std::string key = pollKey(); !key.empty()) {
            keys.push_back(key);
        }
    }
    return keys;
}

TEST(PollKey, PipedBytesComeOneKeyPerCallInOrderUndecoded) {
    Pipe keys;
    Pipe screen;
    consoleStart({.inputFd = keys.ends[0], .outputFd = screen.ends[1]});
    EXPECT_EQ(pollKey(), "") << "nothing typed";
    keys.write("a\x1b[A\x7f\r\x03\xc3");
    EXPECT_EQ(pollAll(8),
              (std::vector<std::string>{"a", "\x1b", "[", "A", "\x7f", "\r", "\x03", "\xc3"}));
    EXPECT_EQ(pollKey(), "");
}

TEST(PollKey, EndOfPipedInputEndsTheProgramWithStatusZero) {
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

TEST(PollKey, TerminalKeysAreDecoded) {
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

} // namespace
