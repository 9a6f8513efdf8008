/*
 * Runs the console inside the test process: SetUp makes the key pipe and the output sink before it
 * hands both to consoleStart, type() writes into the pipe, and screenText reads the result from
 * the console's own cells, not from its output.
 */
#include "support/piped_console.h"

#include "frame/program.h"
#include "frame/text_console.h"

#include <fcntl.h>
#include <unistd.h>

void PipedConsole::SetUp() {
    ASSERT_EQ(pipe(keys), 0);
    screenOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(screenOut, 0);
    consoleStart({.inputFd = keys[0], .outputFd = screenOut});
    buildTables("");
    alarm(30); // a wait that never ends fails the test instead of hanging it
}

void PipedConsole::TearDown() {
    alarm(0);
    close(keys[0]);
    close(keys[1]);
    close(screenOut);
}

void PipedConsole::type(std::string_view bytes) {
    // A short write fails the test too, since the game would then wait for keys that never come.
    ASSERT_EQ(write(keys[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string screenText(int row, int column, int width) {
    std::string text;
    for (int c = column; c < column + width; ++c) {
        text += static_cast<char>(consoleScreen().at({row, c}).code);
    }
    return text;
}
