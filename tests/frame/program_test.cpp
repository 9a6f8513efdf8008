/*
 * Checks how program arguments become one upper-cased tail, and how buildTables turns a tail into
 * the shared colourTable and programId.
 */
#include "frame/program.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::string tailOf(std::vector<const char*> arguments) {
    // Element 0 holds the program name, as in argv; no expected tail contains it.
    arguments.insert(arguments.begin(), "quorbalinth");
    return commandTail(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandTail, JoinedByBlanksAndUpperCased) {
    EXPECT_EQ(tailOf({}), "");
    EXPECT_EQ(tailOf({"/m"}), "/M");
    // The first argument's leading blanks go; the literal breaks after \xe9 because the hex escape
    // would swallow the f.
    EXPECT_EQ(tailOf({"  abc",
                      "d\xe9"
                      "f",
                      "x/m"}),
              "ABC D\xe9"
              "F X/M")
        << "only a to z change";
}

TEST(Startup, MonochromeSwitchAnywhereInTheTail) {
    struct Case {
        const char* tail;
        bool monochrome;
    };
    const Case cases[] = {{"", false},   {"/M", true},   {"/MONO", true}, {"ABC/M", true},
                          {"X/M", true}, {"/ M", false}, {"-M", false},   {"M/", false}};
    for (const Case& c : cases) {
        // Each call must refill the shared table: "/ M" expects 1 to 16 again right after "X/M"
        // set every entry to 7.
        buildTables(c.tail);
        for (int entry = 1; entry <= 16; ++entry) {
            EXPECT_EQ(colourTable[static_cast<std::size_t>(entry)], c.monochrome ? 7 : entry)
                << "tail '" << c.tail << "' entry " << entry;
        }
    }
}

TEST(Startup, ProgramId) {
    buildTables("");
    EXPECT_EQ(programId, "QRBLN11R");
}

} // namespace
