/*
 * Drives a screen model of 25 rows by 80 columns through its printing, positioning and colour
 * calls, then checks the cells, the cursor and the plain text stream they leave. Rows and columns
 * count from 1. Much turns on the state past the end: a character put in column 80 leaves the next
 * column at 81, and the move to the next row waits for more output or a line end. The cursor
 * checks compare that raw position, so 81 can be told from column 1. Tests that need to see rows
 * move start from a screen with its own letter in each row.
 */
#include "frame/screen_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string rowText(const ScreenModel& screen, int row) {
    std::string text;
    for (int column = 1; column <= screenColumns; ++column) {
        text += static_cast<char>(screen.at({row, column}).code);
    }
    return text;
}

ScreenModel filledScreen() {
    ScreenModel screen;
    for (int row = 1; row <= screenRows; ++row) {
        screen.locate(row, 1, std::nullopt);
        // Row 1 is all A, row 24 all X, row 25 all Y. Exactly 80 characters leave the cursor past
        // the end without a line end, so filling the last rows scrolls nothing.
        screen.printText(std::string(80, static_cast<char>('A' + row - 1)));
    }
    screen.locate(1, 1, std::nullopt);
    return screen;
}

// The column is the raw next column, so it can be 81.
struct Cursor {
    int row;
    int column;
    bool operator==(const Cursor&) const = default;
};

Cursor cursorOf(const ScreenModel& screen) {
    return {screen.cursorRow, screen.nextColumn};
}

TEST(PrintText, FitRuleAndPastTheEnd) {
    ScreenModel screen;
    screen.locate(1, 63, std::nullopt);
    // Columns 63 to 79 take the 17 characters, so the text fits and stays on row 1.
    screen.printText(std::string(17, 'x'));
    EXPECT_EQ(cursorOf(screen), (Cursor{1, 80}));

    screen.locate(3, 70, std::nullopt);
    // From column 70 the text would need columns up to 89, so it moves whole to row 4 and ends in
    // column 20.
    screen.printText(std::string(20, 'y'));
    EXPECT_EQ(screen.at({3, 70}).code, ' ') << "a text that does not fit starts on the next row";
    EXPECT_EQ(screen.at({4, 1}).code, 'y');
    EXPECT_EQ(cursorOf(screen), (Cursor{4, 21}));

    screen.locate(6, 1, std::nullopt);
    screen.printText(std::string(80, 'z'));
    EXPECT_EQ(cursorOf(screen), (Cursor{6, 81}));
    EXPECT_EQ(screen.cursorColumn(), 1);
    screen.printLine("");
    EXPECT_EQ(cursorOf(screen), (Cursor{7, 1})) << "a line end from past the end moves one row";
}

TEST(PrintText, LongTextRunsOnIntoNextRows) {
    ScreenModel screen;
    // No row can hold 100 characters: 80 fill row 1 and the other 20 go to row 2.
    screen.printText(std::string(100, 'q'));
    EXPECT_EQ(screen.at({2, 20}).code, 'q');
    EXPECT_EQ(cursorOf(screen), (Cursor{2, 21}));
}

TEST(LineEnd, ScrollsRowsOneToTwentyFourOnly) {
    for (int startRow : {24, 25}) {
        ScreenModel screen = filledScreen();
        // Set after the fill, so the newly opened row can be told from the old cells by its
        // colours.
        screen.setColour(14, 1);
        screen.locate(startRow, 5, std::nullopt);
        screen.printLine("");
        EXPECT_EQ(rowText(screen, 1), std::string(80, 'B')) << "from row " << startRow;
        EXPECT_EQ(rowText(screen, 23), std::string(80, 'X'));
        EXPECT_EQ(rowText(screen, 24), std::string(80, ' '));
        EXPECT_EQ(screen.at({24, 1}), (Cell{' ', 14, 1})) << "opened in the current colours";
        EXPECT_EQ(rowText(screen, 25), std::string(80, 'Y')) << "row 25 never scrolls";
        EXPECT_EQ(cursorOf(screen), (Cursor{24, 1}));
    }
}

TEST(LineEnd, BlanksNothing) {
    ScreenModel screen = filledScreen();
    screen.locate(22, 1, std::nullopt);
    // One character short of the row, so column 80 shows whether the line end wipes the rest: the
    // V must survive.
    screen.printLine(std::string(79, '-'));
    EXPECT_EQ(cursorOf(screen), (Cursor{23, 1}));
    EXPECT_EQ(screen.at({22, 80}).code, 'V');
}

TEST(PrintUsing, RoundsAndOverflows) {
    struct Case {
        const char* format;
        double value;
        const char* shown;
    };
    // Halves round away from zero, and -0.4 becomes 0 without a sign. The minus takes up a place:
    // -10 needs three characters, overflows a field of two and is shown whole after a percent
    // sign.
    const Case cases[] = {
        {"##", 0, " 0"},     {"##", 5, " 5"},           {"##", 15, "15"},   {"##", 100, "%100"},
        {"####", 1, "   1"}, {"####", 10000, "%10000"}, {"##", 2.5, " 3"},  {"##", 0.5, " 1"},
        {"##", 0.4, " 0"},   {"##", -2.5, "-3"},        {"##", -0.4, " 0"}, {"##", -10, "%-10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatUsing(static_cast<int>(std::string(c.format).size()), c.value), c.shown)
            << c.format << " " << c.value;
    }
}

TEST(PrintUsing, CursorAfterField) {
    ScreenModel screen;
    screen.locate(21, 48, std::nullopt);
    screen.printUsing("##", 7, Ending::none);
    EXPECT_EQ(cursorOf(screen), (Cursor{21, 50}));
    screen.printUsing("##", 7, Ending::lineEnd);
    EXPECT_EQ(cursorOf(screen), (Cursor{22, 1}));
    screen.locate(1, 79, std::nullopt);
    // Digits 1 and 2 take columns 79 and 80, then 3 and 4 go to columns 1 and 2 of the next row.
    screen.printUsing("####", 1234, Ending::none);
    EXPECT_EQ(screen.at({1, 79}).code, '1') << "no fit rule: the field runs on from the cursor";
    EXPECT_EQ(screen.at({2, 2}).code, '4');
}

TEST(ControlCodes, ShownOrActed) {
    ScreenModel screen;
    screen.locate(5, 10, std::nullopt);
    // The carriage return goes to the start of row 6, and the line end that follows goes on to row
    // 7.
    screen.printLine("\r");
    EXPECT_EQ(cursorOf(screen), (Cursor{7, 1})) << "Enter echoed: two rows down";
    EXPECT_EQ(screen.at({5, 10}).code, ' ');

    screen.locate(8, 3, std::nullopt);
    screen.printText("ab\x08\x1b");
    EXPECT_EQ(screen.at({8, 4}).code, 'b') << "code 8 erases nothing";
    EXPECT_EQ(screen.at({8, 5}).code, 8);
    EXPECT_EQ(screen.at({8, 6}).code, 27);

    screen.locate(9, 1, std::nullopt);
    // The length is given because a string built from the bare literal would end at its zero byte.
    screen.printLine(std::string("\0H", 2));
    EXPECT_EQ(screen.at({9, 1}).code, 0);
    EXPECT_EQ(screen.at({9, 2}).code, 'H');

    screen.printText("\x07");
    EXPECT_EQ(screen.bells, 1);
    EXPECT_EQ(cursorOf(screen), (Cursor{10, 1}));

    screen.setColour(3, 2);
    // Code 12 clears in the current colours and sends the cursor home, so the cell that held b is
    // now a blank in 3 on 2.
    screen.printText("\x0c");
    EXPECT_EQ(cursorOf(screen), (Cursor{1, 1}));
    EXPECT_EQ(screen.at({8, 4}), (Cell{' ', 3, 2}));
}

// Every code but these few lands in its cell, control codes included.
TEST(ControlCodes, OnlyTheActingCodesStayOffTheScreen) {
    const std::string acting = "\x07\x09\x0a\x0b\x0c\x0d\x1c\x1d\x1e\x1f";
    for (int code = 0; code <= 255; ++code) {
        ScreenModel screen;
        screen.locate(5, 10, std::nullopt);
        screen.printText(std::string(1, static_cast<char>(code)));
        // An untouched cell holds a space, so an acting code fails this comparison. Code 32 passes
        // either way. Codes above 127 pass only if the cell keeps them as positive numbers.
        const bool shown = screen.at({5, 10}).code == code;
        EXPECT_EQ(shown, acting.find(static_cast<char>(code)) == std::string::npos)
            << "code " << code;
    }
}

TEST(ControlCodes, TabStops) {
    struct Case {
        int from;
        int to;
    };
    // Stops lie eight columns apart: 1, 9, 17 and so on to 73. A tab from 73 or later ends past
    // the end, at 81, still on the same row.
    for (const Case c :
         {Case{1, 9}, Case{8, 9}, Case{9, 17}, Case{72, 73}, Case{73, 81}, Case{80, 81}}) {
        ScreenModel screen;
        screen.locate(2, c.from, std::nullopt);
        screen.printText("\t");
        EXPECT_EQ(cursorOf(screen), (Cursor{2, c.to})) << "tab from column " << c.from;
    }
    ScreenModel screen;
    screen.locate(2, 80, std::nullopt);
    screen.printText("x\t");
    EXPECT_EQ(cursorOf(screen), (Cursor{3, 9})) << "from past the end the tab starts a new row";
}

TEST(ControlCodes, CursorMovesAndTheirEdges) {
    struct Case {
        char code;
        Cursor from;
        Cursor to;
    };
    // Codes 28 to 31 move right, left, up and down, and 11 goes home. Left and right cross row
    // ends within rows 1 to 24, but no single step leads into or out of row 25.
    const Case cases[] = {
        {28, {3, 5}, {3, 6}},     {28, {3, 80}, {4, 1}},  {28, {24, 80}, {24, 80}},
        {28, {25, 80}, {25, 80}}, {28, {24, 5}, {24, 6}}, {29, {3, 5}, {3, 4}},
        {29, {3, 1}, {2, 80}},    {29, {1, 1}, {1, 1}},   {29, {25, 1}, {25, 1}},
        {30, {3, 5}, {2, 5}},     {30, {1, 5}, {1, 5}},   {30, {25, 5}, {25, 5}},
        {31, {3, 5}, {4, 5}},     {31, {24, 5}, {24, 5}}, {31, {25, 5}, {25, 5}},
        {11, {9, 9}, {1, 1}},
    };
    for (const Case& c : cases) {
        ScreenModel screen;
        screen.cursorRow = c.from.row;
        screen.nextColumn = c.from.column;
        screen.printText(std::string(1, c.code));
        EXPECT_EQ(cursorOf(screen), c.to)
            << "code " << int(c.code) << " from " << c.from.row << "," << c.from.column;
        // A move must leave no character behind in the row it started from.
        EXPECT_EQ(rowText(screen, c.from.row), std::string(80, ' '));
    }
}

TEST(Locate, OmittedArgumentsKeepTheirValues) {
    ScreenModel screen;
    screen.locate(7, 12, false);
    screen.locate(std::nullopt, 30, std::nullopt);
    EXPECT_EQ(cursorOf(screen), (Cursor{7, 30}));
    EXPECT_FALSE(screen.cursorVisible);
    screen.locate(25, std::nullopt, std::nullopt);
    EXPECT_EQ(cursorOf(screen), (Cursor{25, 30}));
    EXPECT_FALSE(screen.cursorVisible);

    // 51 characters from column 30 end exactly in column 80, which gives the past-the-end state
    // that the next call must keep.
    screen.printText(std::string(51, 'x'));
    screen.locate(3, std::nullopt, std::nullopt);
    EXPECT_EQ(screen.cursorColumn(), 1) << "a row alone keeps the past-the-end state";
    screen.locate(std::nullopt, 80, std::nullopt);
    EXPECT_EQ(cursorOf(screen), (Cursor{3, 80}));
}

// Screen readers follow the hidden cursor too: its move alone is a change to put on the
// terminal.
TEST(Locate, AHiddenCursorsMoveIsAChange) {
    ScreenModel screen;
    screen.locate(1, 1, false);
    // Cleared here so that only the second move, with the cursor still hidden, can set it again.
    screen.dirty = false;
    screen.locate(21, 12, std::nullopt);
    EXPECT_TRUE(screen.dirty);
}

TEST(Colours, ApplyToLaterOutputOnly) {
    ScreenModel screen;
    screen.printText("a");
    // A cell takes its colours when it is printed, so the a already shown keeps 7 on 0.
    screen.setColour(12, std::nullopt);
    screen.printText("b");
    screen.setColour(9, 4);
    screen.printText("c");
    screen.setColour(10, std::nullopt);
    screen.printText("d");
    EXPECT_EQ(screen.at({1, 1}), (Cell{'a', 7, 0}));
    EXPECT_EQ(screen.at({1, 2}), (Cell{'b', 12, 0}));
    EXPECT_EQ(screen.at({1, 3}), (Cell{'c', 9, 4}));
    EXPECT_EQ(screen.at({1, 4}), (Cell{'d', 10, 4})) << "an omitted background is kept";
}

TEST(PlainStream, CharactersInUtf8AndLineEndsOnly) {
    ScreenModel screen;
    screen.keepStream = true;
    screen.setColour(12, 0);
    screen.locate(10, 10, std::nullopt);
    // These three bytes are box-drawing characters in code page 437, and the stream must hold them
    // as UTF-8.
    screen.printLine("\xC9\xCD\xBB ok");
    screen.clearScreen();
    screen.locate(1, 78, std::nullopt);
    // From column 78 four characters would reach 81, so the text moves to row 2. The clear, the
    // move and this wrap together add just one line end to the stream.
    screen.printText("abcd");
    screen.printUsing("##", 3, Ending::lineEnd);
    EXPECT_EQ(screen.stream, "\u2554\u2550\u2557 ok\r\n\r\nabcd 3\r\n");
}

} // namespace
