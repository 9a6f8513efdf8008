#include "frame/renderer.h"

#include "frame/charset.h"
#include "frame/cp437.h"
#include "support/game_literals.h"
#include "support/test_locale.h"
#include "support/vterm_screen.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vterm.h>

namespace {

constexpr std::string_view beginSync = "\x1b[?2026h";
constexpr std::string_view endSync = "\x1b[?2026l";
constexpr std::string_view probeEnd = "\x1b[6n";

// Checks the frames' bytes against the rules real terminals need: only sequences every
// emulator agrees on, no bold, and nothing but an absolute move after column 80.
struct ByteRules {
    VTerm* vt = nullptr;
    int column = 0; // 0: not known
    bool pastLastColumn = false;
    bool lineGraphicsSelected = false; // ESC ( 0 sent, and no ESC ( B since
    std::string faults;

    ByteRules();
    ~ByteRules() { vterm_free(vt); }
    ByteRules(const ByteRules&) = delete;
    ByteRules& operator=(const ByteRules&) = delete;

    void feed(std::string_view frame) { vterm_input_write(vt, frame.data(), frame.size()); }
};

ByteRules& rulesOf(void* user) {
    return *static_cast<ByteRules*>(user);
}

// The parser offers the rest of its input; the text ends at the next control code.
int onText(const char* bytes, size_t length, void* user) {
    ByteRules& rules = rulesOf(user);
    size_t i = 0;
    for (; i < length && static_cast<unsigned char>(bytes[i]) >= 0x20 && bytes[i] != 0x7f; ++i) {
        if ((bytes[i] & 0xC0) == 0x80) {
            continue; // inside a UTF-8 character
        }
        if (rules.pastLastColumn) {
            rules.faults += "a character after column 80\n";
        }
        if (rules.column > 0 && ++rules.column > screenColumns) {
            rules.pastLastColumn = true;
        }
    }
    return static_cast<int>(i);
}

int onControl(unsigned char control, void* user) {
    ByteRules& rules = rulesOf(user);
    if ((control == '\b' || control == '\r') && rules.pastLastColumn) {
        rules.faults += "control code " + std::to_string(control) + " after column 80\n";
    }
    if (control == '\b' && rules.column > 1) {
        --rules.column;
    } else if (control == '\r') {
        rules.column = 1;
    } else if (control != '\a' && control != '\b') {
        rules.faults += "control code " + std::to_string(control) + "\n";
    }
    return 1;
}

// Only the choice of the normal character set or the DEC line graphics, besides CSI.
int onEscape(const char* bytes, size_t length, void* user) {
    ByteRules& rules = rulesOf(user);
    const std::string_view sequence(bytes, length);
    if (sequence == "(0" || sequence == "(B") {
        rules.lineGraphicsSelected = sequence == "(0";
    } else {
        rules.faults += "an escape sequence other than CSI\n";
    }
    return 1;
}

bool allowedSgr(long n) {
    return n == 0 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47) || (n >= 90 && n <= 97);
}

void checkCsi(ByteRules& rules, std::string_view leader, const long args[], int count,
              char command) {
    auto arg = [&](int i, long otherwise) {
        return i < count && !CSI_ARG_IS_MISSING(args[i]) ? CSI_ARG(args[i]) : otherwise;
    };
    if (leader.empty() && command == 'n' && arg(0, 0) == 6) {
        return; // the width probe's request for the cursor's position
    }
    if (leader == "?") {
        const long mode = arg(0, 0);
        if ((command != 'h' && command != 'l') || (mode != 2026 && mode != 25 && mode != 7)) {
            rules.faults += std::string("private mode sequence ") + command + "\n";
        }
        return;
    }
    if (rules.pastLastColumn && command != 'H') {
        rules.faults += std::string("CSI ") + command + " after column 80\n";
    }
    switch (command) {
    case 'H':
        rules.column = static_cast<int>(arg(1, 1));
        rules.pastLastColumn = false;
        break;
    case 'G':
        rules.column = static_cast<int>(arg(0, 1));
        break;
    case 'C':
        if (rules.column > 0) {
            rules.column += static_cast<int>(std::max(arg(0, 1), 1L));
        }
        break;
    case 'A':
    case 'B':
    case 'd':
    case 'X':
    case 'K':
    case 'J':
        break;
    case 'm':
        for (int i = 0; i < std::max(count, 1); ++i) {
            if (!allowedSgr(arg(i, 0))) {
                rules.faults += "SGR " + std::to_string(arg(i, 0)) + "\n";
            }
        }
        break;
    default:
        rules.faults += std::string("CSI ") + command + "\n";
    }
}

int onCsi(const char* leader, const long args[], int count, const char* intermediates, char command,
          void* user) {
    ByteRules& rules = rulesOf(user);
    if (intermediates != nullptr && *intermediates != '\0') {
        rules.faults += std::string("CSI with intermediates ") + intermediates + command + "\n";
        return 1;
    }
    checkCsi(rules, leader != nullptr ? leader : "", args, count, command);
    return 1;
}

int onString(const char*, size_t, void* user) {
    rulesOf(user).faults += "a control string\n";
    return 1;
}

ByteRules::ByteRules() {
    static const VTermParserCallbacks callbacks = [] {
        VTermParserCallbacks c{};
        c.text = onText;
        c.control = onControl;
        c.escape = onEscape;
        c.csi = onCsi;
        c.osc = onString;
        c.dcs = onString;
        return c;
    }();
    vt = vterm_new(screenRows, screenColumns);
    vterm_set_utf8(vt, 1);
    vterm_parser_set_callbacks(vt, &callbacks, this);
}

int rowsChanged(const ScreenShot& before, const ScreenShot& after) {
    int rows = 0;
    for (std::size_t i = 0; i < after.text.size(); ++i) {
        const bool same = i < before.text.size() && before.text[i] == after.text[i] &&
                          before.colours[i] == after.colours[i] &&
                          before.backgrounds[i] == after.backgrounds[i];
        rows += same ? 0 : 1;
    }
    return rows;
}

// A terminal of a given size with the renderer's view of it.
struct Terminal {
    TerminalView view;
    Emulator emulator;
    ByteRules rules;

    // `autowrapOff` false: a terminal that ignores ?7l and keeps autowrap on. `glyphs` as
    // the renderer is given them, for a terminal that reads `encoding` and erases as
    // `erase` says (and the renderer knows it).
    Terminal(int rows, int columns, bool modesTaken = true, const GlyphTable& glyphs = utf8Glyphs(),
             Encoding encoding = Encoding::utf8, Erase erase = Erase::inCurrentColour)
        : emulator(rows, columns, encoding, erase), autowrapOff(modesTaken) {
        invalidateView(view, {rows, columns});
        view.glyphs = glyphs;
        view.erasesInColour = erase == Erase::inCurrentColour;
    }

    // One frame, as the console sends it: afterwards the bells are sent, nothing is dirty
    // and no row is marked changed.
    // A frame that changes more than one row must come in synchronized output, or the
    // terminal may show it half drawn; unless it is so short that the terminal takes it
    // in one read.
    std::string frame(ScreenModel& model) {
        std::string bytes = renderFrame(view, model);
        model.bells = 0;
        model.markDrawn();
        const ScreenShot before = emulator.screen();
        if (emulator.encoding == Encoding::latin1) {
            if (std::any_of(bytes.begin(), bytes.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x80 &&
                           static_cast<unsigned char>(c) < 0xA0;
                })) {
                rules.faults += "a byte from 0x80 to 0x9F, a C1 control in Latin-1\n";
            }
            rules.feed(latin1AsUtf8(bytes));
        } else if (!bytes.empty()) {
            rules.feed(bytes);
        }
        if (rules.lineGraphicsSelected) {
            rules.faults += "the line graphics left selected after the frame\n";
        }
        emulator.feed(bytes);
        if (!autowrapOff) {
            emulator.feed("\x1b[?7h");
        }
        // A width probe may come first, outside the brackets.
        std::string_view framed = bytes;
        if (const std::size_t probed = framed.find(probeEnd); probed != std::string::npos) {
            framed.remove_prefix(probed + probeEnd.size());
        }
        const bool bracketed = framed.starts_with(beginSync) && framed.ends_with(endSync);
        if (!bracketed && bytes.size() > 64 && rowsChanged(before, emulator.screen()) > 1) {
            rules.faults += "a frame of several rows outside synchronized output\n";
        }
        return bytes;
    }

    bool autowrapOff;

    ScreenShot screen() const { return emulator.screen(); }
};

ScreenModel hiddenCursorModel() {
    ScreenModel model;
    model.locate(std::nullopt, std::nullopt, false);
    model.clearScreen();
    return model;
}

// Something like the game's board: a frame of double lines, texts in the game's colours.
ScreenModel boardModel() {
    ScreenModel model = hiddenCursorModel();
    model.setColour(14, 0);
    model.locate(1, 1, std::nullopt);
    model.printText("\xc9" + std::string(78, '\xcd') + "\xbb");
    for (int row = 2; row < 24; ++row) {
        model.locate(row, 1, std::nullopt);
        model.printText("\xba");
        model.locate(row, 80, std::nullopt);
        model.printText("\xba");
    }
    model.locate(24, 1, std::nullopt);
    model.printText("\xc8" + std::string(78, '\xcd') + "\xbc");
    const std::pair<int, const char*> texts[] = {
        {9, "Turns left:"}, {10, "Codes done:"}, {12, "Your  guess"}, {13, "Your  clues"}};
    for (int i = 0; i < 4; ++i) {
        model.setColour(texts[i].first, 0);
        model.locate(3 + 2 * i, 4, std::nullopt);
        model.printText(texts[i].second);
        model.printUsing("##", 15 - i, Ending::none);
    }
    return model;
}

// Codes that do something instead of showing when printed.
bool acts(int code) {
    return code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31);
}

TEST(Renderer, ShowsEveryCodeAndColourExactly) {
    ScreenModel model = hiddenCursorModel();
    // The 256 codes, 32 to a row, each in foreground code % 16. Codes that act when
    // printed are put into their cells directly.
    for (int code = 0; code < 256; ++code) {
        const int row = 1 + code / 32;
        const int column = 1 + 2 * (code % 32);
        model.setColour(code % 16, 0);
        model.locate(row, column, std::nullopt);
        if (acts(code)) {
            model.at({row, column}) =
                Cell{static_cast<unsigned char>(code), static_cast<unsigned char>(code % 16), 0};
        } else {
            model.printText(std::string(1, static_cast<char>(code)));
        }
    }
    for (int colour = 0; colour < 32; ++colour) {
        model.setColour(colour, colour % 16);
        model.locate(10 + colour / 16, 1 + colour % 16, std::nullopt);
        model.printText(std::string(1, "0123456789ABCDEF"[colour % 16]));
    }
    model.setColour(7, 0);
    model.locate(12, 1, std::nullopt);
    model.printText("\xb6\xb9\xba\xbb\xbc\xc4\xc7\xc8\xc9\xca\xcb\xcc\xcd");
    model.locate(25, 79, std::nullopt);
    model.printText("\x01\x02");

    Terminal terminal(screenRows, screenColumns);
    terminal.frame(model);
    const ScreenShot actual = terminal.screen();
    EXPECT_TRUE(sameScreen(expectedScreen(model), actual));
    EXPECT_FALSE(actual.cursorVisible);
    EXPECT_EQ(terminal.rules.faults, "");

    // Blinking foregrounds show plain, bright backgrounds dark.
    const ScreenShot colours = parseScreen(R"(
|0123456789ABCDEF
|0123456789ABCDEF
b|0123456701234567
|0123456789ABCDEF
|0123456789ABCDEF
b|0123456701234567
|╢╣║╗╝─╟╚╔╩╦╠═
|7777777777777
)");
    ScreenShot shown = topRows(actual, 12);
    shown.text.erase(shown.text.begin(), shown.text.begin() + 9);
    shown.colours.erase(shown.colours.begin(), shown.colours.begin() + 9);
    shown.backgrounds.erase(shown.backgrounds.begin(), shown.backgrounds.begin() + 9);
    EXPECT_TRUE(sameScreen(colours, shown)) << formatScreen(actual);
}

TEST(ScreenReader, SeesDefaultColoursAttributesAndReadsItsOwnFixtures) {
    // An emulator left to its own colours or drawing bold must not pass for the game's.
    Emulator emulator(2, 4);
    emulator.feed("ab\x1b[31;40mc\r\n\x1b[1mx\x1b[0;91;44my");
    EXPECT_TRUE(sameScreen(parseScreen("|abc \n|??4 \nb|??0?\n|xy  \n|!C  \nb|01??", 4),
                           emulator.screen()));

    // One that erases in its own colours, as GNU screen does, whatever the pen and however
    // the bytes come apart: the clear, and the row that a line feed at the bottom opens.
    Emulator screenLike(2, 4, Encoding::utf8, Erase::inDefaultColour);
    for (const char c : std::string_view("\x1b[44mab\x1b[2J\x1b[Hc\x1b[2;1Hd\ne")) {
        screenLike.feed(std::string_view(&c, 1));
    }
    EXPECT_TRUE(sameScreen(parseScreen("|d   \n|?   \nb|1???\n| e  \n| ?  \nb|?1??", 4),
                           screenLike.screen()));

    // What formatScreen writes to a fixture file reads back the same.
    Terminal terminal(screenRows, screenColumns);
    ScreenModel model = boardModel();
    terminal.frame(model);
    const std::string path =
        testing::TempDir() + "quorbalinth-renderer-board-" + std::to_string(getpid());
    std::ofstream(path) << formatScreen(terminal.screen());
    EXPECT_TRUE(sameScreen(terminal.screen(), loadScreen(path)));
    std::remove(path.c_str());
}

struct RandomOps {
    std::mt19937 rng{20240611};
    std::string log; // the operations since the last frame, to explain a failure

    int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    std::string text() {
        std::string bytes;
        const int length = below(41);
        for (int i = 0; i < length; ++i) {
            const int kind = below(20);
            const int code = kind < 14 ? 32 + below(95) : kind < 17 ? 128 + below(128) : below(32);
            bytes += static_cast<char>(code);
        }
        return bytes;
    }

    void step(ScreenModel& model) {
        const int kind = below(100);
        if (kind < 2) {
            model.clearScreen();
            log += "clearScreen\n";
        } else if (kind < 6) {
            const bool visible = below(2) == 0;
            model.locate(std::nullopt, std::nullopt, visible);
            log += visible ? "cursor shown\n" : "cursor hidden\n";
        } else if (kind < 25) {
            const int row = 1 + below(screenRows);
            const int column = 1 + below(screenColumns);
            model.locate(row, column, std::nullopt);
            log += "locate " + std::to_string(row) + "," + std::to_string(column) + "\n";
        } else if (kind < 40) {
            const int foreground = below(32);
            const int background = below(3) == 0 ? below(16) : 0;
            model.setColour(foreground, background);
            log +=
                "setColour " + std::to_string(foreground) + "," + std::to_string(background) + "\n";
        } else if (kind < 75) {
            const std::string bytes = text();
            model.printText(bytes);
            log += "printText of " + std::to_string(bytes.size()) + "\n";
        } else if (kind < 90) {
            const std::string bytes = text();
            model.printLine(bytes);
            log += "printLine of " + std::to_string(bytes.size()) + "\n";
        } else {
            const int whole = below(40001) - 20000;
            const double value = whole + (below(2) == 0 ? 0.5 : 0.0);
            const char* format = below(2) == 0 ? "##" : "####";
            const Ending ending = below(2) == 0 ? Ending::lineEnd : Ending::none;
            model.printUsing(format, value, ending);
            log += "printUsing " + std::to_string(value) + "\n";
        }
    }
};

struct TerminalCase {
    const char* name;
    int rows;
    int columns;
    bool autowrapOff; // false: autowrap left on, as a terminal that ignored ?7l would have it
};

// The cursor stands where the model has it, hidden or not.
void expectCursor(const ScreenModel& model, const ScreenShot& actual, int rows) {
    const ScreenShot expected = expectedScreen(model, rows);
    EXPECT_EQ(actual.cursorVisible, expected.cursorVisible);
    EXPECT_EQ(actual.cursorRow, expected.cursorRow);
    EXPECT_EQ(actual.cursorColumn, expected.cursorColumn);
}

// What the terminal should show for `model`, each code as `glyphOf` has it, the line
// characters as `lines` turns them.
using ExpectedScreen = ScreenShot (*)(const ScreenModel& model, int rows, int columns);

ScreenShot asUtf8(const ScreenModel& model, int rows, int columns) {
    return expectedScreen(model, rows, columns);
}

// Random operations, each few followed by a frame: after each, the terminal shows what
// `expected` says and sends nothing more for the same model.
void followRandomOperations(Terminal& terminal, int rows, int columns, ExpectedScreen expected,
                            int steps) {
    ScreenModel model;
    RandomOps ops;
    int bells = 0;
    for (int step = 0; step < steps; ++step) {
        ops.step(model);
        if (ops.below(4) != 0) {
            continue;
        }
        bells += model.bells;
        terminal.frame(model);
        const ScreenShot actual = terminal.screen();
        ASSERT_TRUE(sameScreen(expected(model, rows, columns), actual))
            << "step " << step << " after:\n"
            << ops.log;
        expectCursor(model, actual, rows);
        ASSERT_EQ(terminal.rules.faults, "") << "step " << step;
        EXPECT_EQ(terminal.frame(model), "") << "step " << step;
        ops.log.clear();
    }
    bells += model.bells;
    terminal.frame(model);
    EXPECT_EQ(terminal.emulator.bells, bells);

    // The same model drawn whole on a fresh terminal.
    Terminal fresh(rows, columns, terminal.autowrapOff, terminal.view.glyphs,
                   terminal.emulator.encoding, terminal.emulator.erase);
    fresh.frame(model);
    EXPECT_TRUE(sameScreen(fresh.screen(), terminal.screen()));
}

TEST(Renderer, IncrementalFramesFollowRandomOperations) {
    const TerminalCase cases[] = {{"80x25", 25, 80, true},
                                  {"80x25 with autowrap on", 25, 80, false},
                                  {"80x24", 24, 80, true},
                                  {"100x30", 30, 100, true}};
    for (const TerminalCase& terminalCase : cases) {
        SCOPED_TRACE(terminalCase.name);
        Terminal terminal(terminalCase.rows, terminalCase.columns, terminalCase.autowrapOff);
        followRandomOperations(terminal, terminalCase.rows, terminalCase.columns, asUtf8, 3000);
    }
}

// On a terminal that erases in its own colours (GNU screen, tmux) nothing is erased that
// must be black: every cell of the board is black where the game has it so, whatever the
// terminal's own background.
TEST(Renderer, ATerminalWithoutBceGetsItsBlanksWritten) {
    const TerminalCase cases[] = {{"80x25", 25, 80, true},
                                  {"80x25 with autowrap on", 25, 80, false},
                                  {"80x24", 24, 80, true}};
    for (const TerminalCase& terminalCase : cases) {
        SCOPED_TRACE(terminalCase.name);
        Terminal terminal(terminalCase.rows, terminalCase.columns, terminalCase.autowrapOff,
                          utf8Glyphs(), Encoding::utf8, Erase::inDefaultColour);
        followRandomOperations(terminal, terminalCase.rows, terminalCase.columns, asUtf8, 3000);
    }
    // The screen a larger terminal shows around the board is its own.
    Terminal larger(30, 100, true, utf8Glyphs(), Encoding::utf8, Erase::inDefaultColour);
    ScreenModel model = boardModel();
    larger.frame(model);
    ScreenShot expected = expectedScreen(model, 30, 100);
    for (std::size_t row = 0; row < 30; ++row) {
        for (std::size_t column = 0; column < 100; ++column) {
            if (row >= screenRows || column >= screenColumns) {
                expected.backgrounds[row][column] = '?';
            }
        }
    }
    EXPECT_TRUE(sameScreen(expected, larger.screen()));
}

// A line character of code page 437.
bool isLine(char32_t ch) {
    return ch >= U'\u2500' && ch <= U'\u257F';
}

// As a Latin-1 terminal shows each code: lines (in the line graphics), the characters
// Latin-1 has, and ASCII for the rest.
char32_t latin1Glyph(unsigned char code) {
    const char32_t ch = cp437ToUnicode(code);
    const bool latin1 = (ch >= 0x20 && ch < 0x7F) || (ch >= 0xA0 && ch <= 0xFF);
    return isLine(ch) || latin1 ? ch : static_cast<char32_t>(asciiStandIn(code));
}

// As a terminal that draws ambiguous characters two cells wide is given them: ASCII.
char32_t narrowUtf8Glyph(unsigned char code) {
    return isAmbiguousWidth(code) ? static_cast<char32_t>(asciiStandIn(code))
                                  : cp437ToUnicode(code);
}

char32_t narrowLatin1Glyph(unsigned char code) {
    return isAmbiguousWidth(code) ? static_cast<char32_t>(asciiStandIn(code)) : latin1Glyph(code);
}

ScreenShot asLatin1(const ScreenModel& model, int rows, int columns) {
    return withSingleLines(expectedScreen(model, rows, columns, latin1Glyph));
}

ScreenShot asNarrowUtf8(const ScreenModel& model, int rows, int columns) {
    return expectedScreen(model, rows, columns, narrowUtf8Glyph);
}

ScreenShot asNarrowLatin1(const ScreenModel& model, int rows, int columns) {
    return expectedScreen(model, rows, columns, narrowLatin1Glyph);
}

// The line graphics are chosen and left cell by cell as the cells need them, and never
// stay chosen past a frame; nothing goes out that a Latin-1 terminal reads as a control.
TEST(Renderer, EveryGlyphModeFollowsRandomOperations) {
    const LocaleEnvironment latin1(latin1Locale());
    ASSERT_TRUE(latin1.ready);
    const GlyphTable latin1Glyphs = localeCharset().glyphs;
    ASSERT_TRUE(latin1Glyphs.usesLineGraphics);
    struct Case {
        const char* name;
        GlyphTable glyphs;
        Encoding encoding;
        ExpectedScreen expected;
    };
    const Case cases[] = {
        {"Latin-1 with the line graphics", latin1Glyphs, Encoding::latin1, asLatin1},
        {"UTF-8, ambiguous as ASCII", asciiForAmbiguous(utf8Glyphs()), Encoding::utf8,
         asNarrowUtf8},
        {"Latin-1, ambiguous as ASCII", asciiForAmbiguous(latin1Glyphs), Encoding::latin1,
         asNarrowLatin1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(screenRows, screenColumns, true, c.glyphs, c.encoding);
        followRandomOperations(terminal, screenRows, screenColumns, c.expected, 2000);
    }
}

// The width probe goes out once, just before the first whole repaint (a notice's too),
// outside its brackets; the repaint wipes it. The first cursor report answers it.
TEST(Renderer, ProbesTheWidthOnceBeforeTheFirstRepaint) {
    const LocaleEnvironment latin1(latin1Locale());
    ASSERT_TRUE(latin1.ready);
    struct Case {
        const char* name;
        GlyphTable glyphs;
        Encoding encoding;
        int rows;
        std::string probe;
    };
    const Case cases[] = {
        {"UTF-8", utf8Glyphs(), Encoding::utf8, 25, "\x1b[2H\xe2\x95\x90\x1b[6n"},
        {"Latin-1", localeCharset().glyphs, Encoding::latin1, 25, "\x1b[2H\x1b(0q\x1b(B\x1b[6n"},
        {"too small for the board", utf8Glyphs(), Encoding::utf8, 10, "\x1b[2H\xe2\x95\x90\x1b[6n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(c.rows, screenColumns, true, c.glyphs, c.encoding);
        terminal.view.probe = WidthProbe::due;
        ScreenModel model = hiddenCursorModel();
        for (const int row : {5, 9}) {
            model.locate(row, 9, std::nullopt);
            model.printText("a text long enough for the frame to be bracketed");
        }
        const std::string bytes = terminal.frame(model);
        EXPECT_TRUE(bytes.starts_with(c.probe + std::string(beginSync))) << bytes;
        EXPECT_EQ(terminal.screen().text[1], std::string(80, ' ')) << "the probe wiped";
        char reply[32];
        const std::size_t length = vterm_output_read(terminal.emulator.vt, reply, sizeof reply);
        EXPECT_EQ(std::string(reply, length), "\x1b[2;2R") << "a terminal of narrow lines";

        invalidateView(terminal.view, {c.rows, screenColumns});
        EXPECT_FALSE(terminal.frame(model).starts_with(c.probe)) << "once only";
        EXPECT_EQ(terminal.rules.faults, "");
    }

    // The first report after the probe is its answer; before it there is none to give.
    TerminalView view;
    view.probe = WidthProbe::due;
    EXPECT_FALSE(probeShowsWide(view, 2, 3)) << "not yet asked";
    view.probe = WidthProbe::sent;
    EXPECT_TRUE(probeShowsWide(view, 2, 3)) << "two cells";
    EXPECT_FALSE(probeShowsWide(view, 2, 3)) << "answered already";
    view.probe = WidthProbe::sent;
    EXPECT_FALSE(probeShowsWide(view, 2, 2)) << "one cell";
    EXPECT_FALSE(probeShowsWide(view, 2, 3)) << "the one-cell answer stands";
}

TEST(Renderer, SmallChangesSendFewBytes) {
    Terminal terminal(screenRows, screenColumns);
    ScreenModel model = boardModel();
    const std::size_t whole = terminal.frame(model).size();
    EXPECT_GT(whole, 500u);

    model.setColour(12, 0);
    model.locate(8, 17, std::nullopt);
    model.printText("1234");
    const std::string guess = terminal.frame(model);
    EXPECT_LE(guess.size(), 40u) << guess;

    model.locate(8, 17, std::nullopt);
    model.printLine("    ");
    const std::string blanked = terminal.frame(model);
    EXPECT_LE(blanked.size(), 30u) << blanked;

    model.locate(3, 15, std::nullopt);
    model.setColour(9, 0);
    model.printUsing("##", 14, Ending::none);
    const std::string turns = terminal.frame(model);
    EXPECT_LE(turns.size(), 30u) << turns;
    EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));

    // A new page costs no more than drawing it on a fresh terminal.
    model.clearScreen();
    for (int row = 4; row <= 20; row += 2) {
        model.locate(row, 10, std::nullopt);
        model.printText("A page of instructions, much shorter than the board was.");
    }
    const std::size_t page = terminal.frame(model).size();
    Terminal fresh(screenRows, screenColumns);
    EXPECT_LE(page, fresh.frame(model).size());
    EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));
}

TEST(Renderer, ChoosesShortMoves) {
    // The bytes of one change on one row of a known screen of 7 on 0: no brackets, as a
    // single row cannot tear.
    struct Case {
        const char* name;
        int row;
        int column;
        std::string text;
        int foreground;
        const char* body;
    };
    const Case cases[] = {
        {"home", 1, 1, "A", 7, "\x1b[HA"},
        {"one character", 3, 10, "A", 7, "\x1b[3;10HA"},
        {"first column", 3, 1, "A", 7, "\x1b[3HA"},
        {"first row", 1, 10, "A", 7, "\x1b[;10HA"},
        {"a short gap is written over", 3, 10, "A B", 7, "\x1b[3;10HA B"},
        {"a long gap is skipped", 3, 10, "A                    B", 7, "\x1b[3;10HA\x1b[31GB"},
        {"bright colour", 3, 10, "A", 12, "\x1b[3;10H\x1b[91mA"},
        {"dark colour", 3, 10, "A", 1, "\x1b[3;10H\x1b[34mA"},
        {"blink shows plain", 3, 10, "A", 22, "\x1b[3;10H\x1b[33mA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(screenRows, screenColumns);
        ScreenModel model = hiddenCursorModel();
        // Written last, the bottom-right cell leaves the cursor's place unknown.
        model.locate(25, 80, std::nullopt);
        model.printText("x");
        terminal.frame(model);
        model.locate(c.row, c.column, std::nullopt);
        model.setColour(c.foreground, 0);
        model.printText(c.text);
        // A gap in the text stays as it was: only the ends change.
        for (std::size_t i = 1; i + 1 < c.text.size(); ++i) {
            model.at({c.row, c.column + static_cast<int>(i)}).foreground = 7;
        }
        const std::string bytes = terminal.frame(model);
        EXPECT_EQ(bytes, c.body);
        EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));
    }
}

// Synchronized output only where the terminal could show a frame half drawn: a frame of
// one row is drawn in one pass along it, and a frame of up to 64 bytes arrives in one
// read. A repaint clears first, so it is always bracketed.
TEST(Renderer, BracketsOnlyFramesThatCouldTear) {
    constexpr std::size_t oneRead = 64;
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> rows; // (row, text from column 30)
        bool repaint; // the terminal's contents forgotten first, as on Ctrl+L
        bool overOneRead;
        bool bracketed;
    };
    const Case cases[] = {
        {"one cell", {{5, "A"}}, false, false, false},
        {"one row, over 64 bytes", {{5, std::string(49, '\xcd')}}, false, true, false},
        {"two rows, under 64 bytes", {{5, "A"}, {9, "B"}}, false, false, false},
        {"two rows, over 64 bytes",
         {{5, std::string(40, 'A')}, {9, std::string(40, 'B')}},
         false,
         true,
         true},
        {"three rows, over 64 bytes",
         {{5, std::string(20, 'A')}, {9, std::string(20, 'B')}, {13, std::string(20, 'C')}},
         false,
         true,
         true},
        {"a whole repaint of an unchanged screen", {}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(screenRows, screenColumns);
        ScreenModel model = boardModel();
        EXPECT_TRUE(terminal.frame(model).starts_with(beginSync)) << "the first frame repaints";
        for (const auto& [row, text] : c.rows) {
            model.locate(row, 30, std::nullopt);
            model.printText(text);
        }
        if (c.repaint) {
            invalidateView(terminal.view, screenSize);
        }
        const std::string bytes = terminal.frame(model);
        const bool bracketed = bytes.starts_with(beginSync) && bytes.ends_with(endSync);
        EXPECT_EQ(bracketed, c.bracketed) << bytes;
        const std::size_t brackets = bracketed ? beginSync.size() + endSync.size() : 0;
        EXPECT_EQ(bytes.size() - brackets > oneRead, c.overOneRead) << bytes.size() << " bytes";
        EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));
    }
}

TEST(Renderer, MovesOnFromAKnownPlaceTheShortWay) {
    struct Step {
        const char* name;
        int row;
        int column;
        const char* body;
    };
    const Step steps[] = {
        {"start", 3, 10, "\x1b[3;10HA"},         {"back along the row", 3, 9, "\b\bA"},
        {"one row down", 4, 10, "\x1b[BA"},      {"to the first column", 4, 1, "\rA"},
        {"rows down", 12, 2, "\x1b[8BA"},        {"far up", 2, 3, "\x1b[2dA"},
        {"down and back", 12, 3, "\x1b[10B\bA"},
    };
    Terminal terminal(screenRows, screenColumns);
    ScreenModel model = hiddenCursorModel();
    model.locate(25, 80, std::nullopt);
    model.printText("x");
    terminal.frame(model);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        model.locate(step.row, step.column, std::nullopt);
        model.printText("A");
        EXPECT_EQ(terminal.frame(model), step.body);
        EXPECT_EQ(terminal.rules.faults, "");
        EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));
    }
}

TEST(Renderer, ColourChangesAreOneSgrAndBlanksAreErased) {
    Terminal terminal(screenRows, screenColumns);
    ScreenModel model = boardModel();
    terminal.frame(model);

    model.setColour(11, 5);
    model.locate(20, 30, std::nullopt);
    model.printText("X");
    std::string bytes = terminal.frame(model);
    EXPECT_NE(bytes.find("\x1b[96;45mX"), std::string::npos) << bytes;

    // A long run of blanks inside a row: erased, not written out.
    model.setColour(7, 0);
    model.locate(3, 4, std::nullopt);
    model.printText(std::string(40, ' '));
    bytes = terminal.frame(model);
    EXPECT_LE(bytes.size(), 40u) << bytes;
    EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));
    EXPECT_EQ(terminal.rules.faults, "");
}

// A cell written again with its character and a new colour is drawn again, as the
// game's fields are when their colour alone changes: its row is no row left as it was.
TEST(Renderer, DrawsCellsWhoseColourAloneChanged) {
    struct Case {
        const char* name;
        std::string text;
        int foreground;
        int background;
    };
    const Case cases[] = {
        {"digits in another colour", "1234", 12, 0},
        {"line characters in another colour", "\xcd\xcd\xcd", 9, 0},
        {"blanks on another background", "    ", 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(screenRows, screenColumns);
        ScreenModel model = boardModel();
        model.setColour(13, 0);
        model.locate(8, 17, std::nullopt);
        model.printText(c.text);
        terminal.frame(model);
        model.setColour(c.foreground, c.background);
        model.locate(8, 17, std::nullopt);
        model.printText(c.text);
        terminal.frame(model);
        EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));
    }
}

TEST(Renderer, LastColumnNeverWrapsOrScrolls) {
    const TerminalCase cases[] = {{"80x25", 25, 80, true},
                                  {"80x25 with autowrap on", 25, 80, false},
                                  {"80x24", 24, 80, true}};
    for (const TerminalCase& terminalCase : cases) {
        SCOPED_TRACE(terminalCase.name);
        Terminal terminal(terminalCase.rows, terminalCase.columns, terminalCase.autowrapOff);
        ScreenModel model = hiddenCursorModel();
        terminal.frame(model);
        for (int row : {1, 12, 24, 25}) {
            model.locate(row, 71, std::nullopt);
            model.printText("0123456789");
            // The cell after the last column, on the next row.
            if (row < 24) {
                model.printText("next");
            }
        }
        terminal.frame(model);
        model.locate(25, 80, std::nullopt);
        model.printText("Z");
        terminal.frame(model);
        EXPECT_TRUE(sameScreen(expectedScreen(model, terminalCase.rows), terminal.screen()));
        EXPECT_EQ(terminal.rules.faults, "");
    }
}

TEST(Renderer, TerminalOf24RowsNeverGetsRow25) {
    // The renderer believes the terminal has 24 rows; the emulator has 25, and its
    // last row must stay as the clear left it.
    TerminalView view;
    invalidateView(view, {24, 80});
    Emulator emulator(25, 80);
    ScreenModel model = boardModel();
    model.locate(25, 1, std::nullopt);
    model.printText("row 25");
    emulator.feed(renderFrame(view, model));
    model.locate(25, 10, true);
    model.printText("more");
    emulator.feed(renderFrame(view, model));

    const ScreenShot actual = emulator.screen();
    EXPECT_TRUE(sameScreen(expectedScreen(model, 24), topRows(actual, 24)));
    EXPECT_EQ(actual.text[24], std::string(80, ' '));
    EXPECT_TRUE(actual.cursorVisible);
    EXPECT_EQ(actual.cursorRow, 24);
    EXPECT_EQ(actual.cursorColumn, 14);
}

TEST(Renderer, LargerTerminalIsClearedAroundTheBoard) {
    Terminal terminal(30, 100, false);
    // Whatever the shell left there, in its colours, and its cursor.
    terminal.emulator.feed("\x1b[?25h");
    for (int row = 1; row <= 30; ++row) {
        terminal.emulator.feed("\x1b[" + std::to_string(row) + "H\x1b[1;33;44m" +
                               std::string(100, '#'));
    }
    ScreenModel model = boardModel();
    terminal.frame(model);
    const ScreenShot actual = terminal.screen();
    EXPECT_TRUE(sameScreen(expectedScreen(model, 30, 100), actual));
    EXPECT_FALSE(actual.cursorVisible);
}

TEST(Renderer, SmallTerminalGetsANoticeUntilItGrows) {
    struct Case {
        int rows;
        int columns;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {25, 79, {"Please make this window at least 80 columns by 24 rows."}},
        {23, 80, {"Please make this window at least 80 columns by 24 rows."}},
        {20, 40, {"Please make this window at least 80", "columns by 24 rows."}},
        {10, 10, {"Please", "make this", "window at", "least 80", "columns by", "24 rows."}},
        {3, 10, {"Please", "make this", "window at"}},
        {4, 5, {"Pleas", "e", "make", "this"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        Terminal terminal(c.rows, c.columns);
        ScreenModel model = boardModel();
        terminal.frame(model);
        ScreenShot actual = terminal.screen();
        for (int row = 0; row < c.rows; ++row) {
            const std::size_t i = static_cast<std::size_t>(row);
            std::string line = i < c.lines.size() ? c.lines[i] : "";
            line.resize(static_cast<std::size_t>(c.columns), ' ');
            EXPECT_EQ(actual.text[i], line);
        }
        EXPECT_FALSE(actual.cursorVisible);

        // Changes wait; bells do not.
        model.locate(5, 5, std::nullopt);
        model.printText("changed");
        EXPECT_EQ(terminal.frame(model), "");
        model.bells = 1;
        EXPECT_EQ(terminal.frame(model), "\a");

        terminal.emulator.resize(screenRows, screenColumns);
        invalidateView(terminal.view, screenSize);
        terminal.frame(model);
        EXPECT_TRUE(sameScreen(expectedScreen(model), terminal.screen()));
        EXPECT_EQ(terminal.rules.faults, "");
    }
}

TEST(Renderer, SendsNothingWhenNothingShows) {
    Terminal terminal(screenRows, screenColumns);
    ScreenModel model = boardModel();
    terminal.frame(model);
    EXPECT_EQ(terminal.frame(model), "");

    // A colour change, a blank written over a blank in another colour: nothing the
    // player can see, once the cursor is back where it stood.
    model.setColour(13, 0);
    EXPECT_EQ(terminal.frame(model), "");
    const Position cursor{model.cursorRow, model.nextColumn};
    model.locate(12, 40, std::nullopt);
    model.printText("   ");
    model.at({12, 50}).code = 0;
    model.locate(cursor.row, cursor.column, std::nullopt);
    EXPECT_EQ(terminal.frame(model), "");

    invalidateView(terminal.view, screenSize);
    EXPECT_NE(terminal.frame(model), "");
}

TEST(Renderer, SoundsOneBellPerBell) {
    Terminal terminal(screenRows, screenColumns);
    ScreenModel model = boardModel();
    terminal.frame(model);
    const ScreenShot before = terminal.screen();
    model.printText("\a\a\a");
    EXPECT_EQ(terminal.frame(model), "\a\a\a");
    EXPECT_EQ(terminal.emulator.bells, 3);
    EXPECT_TRUE(sameScreen(before, terminal.screen()));
    EXPECT_EQ(terminal.frame(model), "");
}

TEST(Renderer, ShowsTheModelsCursorAndHandsTheTerminalBack) {
    Terminal terminal(screenRows, screenColumns);
    ScreenModel model = boardModel();
    terminal.frame(model);
    EXPECT_FALSE(terminal.screen().cursorVisible);

    // Hidden, it still goes where the model has it; past the end of a row, to its last
    // column.
    model.locate(21, 12, std::nullopt);
    EXPECT_EQ(terminal.frame(model), "\x1b[21;12H");
    model.locate(3, 71, std::nullopt);
    model.printText("0123456789");
    terminal.frame(model);
    ScreenShot hidden = terminal.screen();
    EXPECT_FALSE(hidden.cursorVisible);
    EXPECT_EQ(hidden.cursorRow, 3);
    EXPECT_EQ(hidden.cursorColumn, 80);

    model.locate(5, 1, true);
    std::string bytes = terminal.frame(model);
    EXPECT_EQ(bytes, "\x1b[5H\x1b[?25h");

    // Hidden while the cells change under it.
    model.printText(std::string(80, '='));
    bytes = terminal.frame(model);
    ScreenShot actual = terminal.screen();
    EXPECT_TRUE(actual.cursorVisible);
    EXPECT_EQ(actual.cursorRow, 5);
    EXPECT_EQ(actual.cursorColumn, 80);
    EXPECT_TRUE(bytes.starts_with("\x1b[?25l")) << bytes;
    EXPECT_TRUE(bytes.ends_with("\x1b[?25h")) << bytes;

    model.locate(9, 9, std::nullopt);
    bytes = terminal.frame(model);
    EXPECT_EQ(bytes, "\x1b[9;9H");

    model.locate(std::nullopt, std::nullopt, false);
    EXPECT_EQ(terminal.frame(model), "\x1b[?25l");
    EXPECT_FALSE(terminal.screen().cursorVisible);

    // Back to the shell: cursor shown below the board, autowrap and colours as they were,
    // the board left standing, the row below it in the terminal's own colours.
    ScreenShot board = terminal.screen();
    board.backgrounds[24] = std::string(80, '?');
    EXPECT_EQ(renderRelease(), releaseBytes);
    terminal.emulator.feed(renderHandBack(terminal.view, model) + std::string(renderRelease()));
    actual = terminal.screen();
    EXPECT_TRUE(sameScreen(board, actual));
    EXPECT_TRUE(actual.cursorVisible);
    EXPECT_EQ(actual.cursorRow, 25);
    EXPECT_EQ(actual.cursorColumn, 1);
    terminal.emulator.feed("\x1b[1;79Habc");
    actual = terminal.screen();
    EXPECT_EQ(actual.text[1].substr(0, 2), "c "); // wrapped onto row 2
    EXPECT_EQ(actual.colours[1][0], '?');
}

// The shell's prompt comes back on column 1 of the row below the last one that shows
// anything, wherever the game's cursor was; with something on the last row, a new line
// opens below it. From that row down the terminal has its own colours again (on a light
// background the shell's lines would stand in black bars), above it the board as it was;
// on both kinds of terminal.
TEST(Renderer, HandBackLeavesTheCursorBelowWhatShows) {
    struct Case {
        const char* name;
        int rows;
        int columns;
        int lastRowWritten; // 0: nothing
        int cursorRow;
        int scrolled; // rows the hand-back scrolls the terminal up
    };
    const Case cases[] = {
        {"the board's bottom frame on row 22", 25, 80, 22, 23, 0},
        {"nothing on the screen", 25, 80, 0, 1, 0},
        {"something on row 25", 25, 80, 25, 25, 1},
        {"a 24-row terminal full to its last row", 24, 80, 24, 24, 1},
        {"a larger terminal", 30, 100, 22, 23, 0},
        {"the notice of a small terminal, two lines", 20, 40, 25, 3, 0},
    };
    for (const Erase erase : {Erase::inCurrentColour, Erase::inDefaultColour}) {
        SCOPED_TRACE(erase == Erase::inCurrentColour ? "bce" : "no bce");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Terminal terminal(c.rows, c.columns, true, utf8Glyphs(), Encoding::utf8, erase);
            ScreenModel model = hiddenCursorModel();
            for (int row = 1; row <= c.lastRowWritten; row += std::max(c.lastRowWritten - 1, 1)) {
                model.locate(row, 70, std::nullopt);
                model.printText("x");
            }
            model.locate(5, 40, true); // where the game's cursor stands plays no part
            terminal.frame(model);
            const ScreenShot before = terminal.screen();
            terminal.emulator.feed(renderHandBack(terminal.view, model) +
                                   std::string(renderRelease()));
            const ScreenShot after = terminal.screen();
            EXPECT_EQ(after.cursorRow, c.cursorRow);
            EXPECT_EQ(after.cursorColumn, 1);
            EXPECT_TRUE(after.cursorVisible);
            const auto below = static_cast<std::size_t>(c.cursorRow - 1);
            for (std::size_t i = 0; i < after.text.size(); ++i) {
                if (i < below) {
                    const std::size_t was = i + static_cast<std::size_t>(c.scrolled);
                    EXPECT_EQ(after.text[i], before.text[was]) << "row " << i + 1;
                    EXPECT_EQ(after.backgrounds[i], before.backgrounds[was]) << "row " << i + 1;
                } else {
                    EXPECT_EQ(after.text[i], std::string(static_cast<std::size_t>(c.columns), ' '))
                        << "row " << i + 1;
                    EXPECT_EQ(after.backgrounds[i],
                              std::string(static_cast<std::size_t>(c.columns), '?'))
                        << "row " << i + 1;
                }
            }
        }
    }
}

TEST(Renderer, RestoreKeepsTheCursorOnASmallTerminal) {
    TerminalView view;
    invalidateView(view, {10, 40});
    ScreenModel model;
    model.locate(25, 80, std::nullopt);
    EXPECT_EQ(renderHandBack(view, model), "\x1b[10;40H");
}

TEST(Renderer, ReleaseChoosesTheNormalSetWhereTheLineGraphicsAreUsed) {
    const LocaleEnvironment latin1(latin1Locale());
    ASSERT_TRUE(latin1.ready);
    const GlyphTable glyphs = localeCharset().glyphs;
    EXPECT_EQ(renderRelease(glyphs), lineGraphicsReleaseBytes);
    EXPECT_EQ(renderRelease(asciiForAmbiguous(utf8Glyphs())), renderRelease());
}

} // namespace
