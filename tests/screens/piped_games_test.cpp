// Whole runs with standard input and output redirected: every input byte is a key, and
// what the game writes is a plain stream of its texts and line ends.
#include "support/game_literals.h"
#include "support/game_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace {

RunOptions december() {
    RunOptions options;
    options.fakeTime = frozenClock;
    return options;
}

std::string repeated(std::string_view keys, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += keys;
    }
    return all;
}

// The stream with every line end as a bare "\n", so that a fixture reads as text; a
// line feed without its carriage return is left visible as "<LF>".
std::string readable(std::string_view stream) {
    std::string text;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') {
            continue;
        }
        if (stream[i] == '\n' && (i == 0 || stream[i - 1] != '\r')) {
            text += "<LF>";
        }
        text += stream[i];
    }
    return text;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

void expectExitStatus0(int status) {
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct PipedRun {
    const char* fixture;
    std::string input;
};

TEST(PipedGame, TranscriptsOfWholeRuns) {
    const PipedRun runs[] = {
        // Instructions, a scored turn, a hint, a short guess, a win, the next game's
        // board, and the surrender that shows its code.
        {"piped_run", "\ry\rm1234hm12\rm4881xs"},
        // The input runs out in the guess field: the run ends there, also with status 0.
        {"piped_input_ends", "\rnqm12"},
    };
    for (const PipedRun& run : runs) {
        SCOPED_TRACE(run.fixture);
        const PipeResult result = runWithPipes(december(), run.input);
        expectExitStatus0(result.status);
        const std::string transcript = readable(result.output);
        if (writingFixtures()) {
            writeFixtureText(run.fixture, transcript);
        } else {
            EXPECT_EQ(transcript, readFixtureText(run.fixture));
        }
    }
}

// A thousand lost games in a row, then a surrender, in no more memory than one lost
// game. Under the address sanitizer freed blocks wait in quarantines (a global one of up
// to 256 MB and one of 1 MB per thread) before they are used again, so any allocation
// churn would look like growth; both runs turn the quarantines off, so that the peaks
// compare what the game keeps. Leak detection stays on: a leak fails the exit status.
TEST(PipedGame, AThousandLostGamesEndBySurrenderInTheMemoryOfOne) {
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    const std::string noQuarantine = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    setenv("ASAN_OPTIONS", (saved.empty() ? noQuarantine : saved + ":" + noQuarantine).c_str(), 1);
    const std::string lostGame = repeated("m0000", 15) + "x";
    const PipeResult one = runWithPipes(december(), "\rn" + lostGame + "s");
    const PipeResult thousand =
        runWithPipes(december(), "\rn" + repeated(lostGame, 1000) + "s", 240000);
    if (old) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }

    expectExitStatus0(one.status);
    expectExitStatus0(thousand.status);
    EXPECT_EQ(occurrences(thousand.output, "Q U O R B A L I N T H"), 1001U) << "boards drawn";
    const long slackKb = 256; // page-sized noise between two runs
    EXPECT_LE(thousand.maxResidentKb, one.maxResidentKb + slackKb)
        << "one game: " << one.maxResidentKb << " kB, a thousand: " << thousand.maxResidentKb
        << " kB";
}

} // namespace
