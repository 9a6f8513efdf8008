// A libvterm emulator to feed the game's bytes to, and its screen read back as text
// rows that compare against fixtures.
//
// Fixture format (what formatScreen writes and parseScreen reads). Every terminal row
// is two lines, each between '|' marks so that trailing blanks survive editors:
//
//   |Codes done: 3                                                                   |
//   |EEEEEEEEEEE 9                                                                   |
//
// The first holds each cell's character. The second holds one character per cell:
// its foreground as a PC colour number in hex, 0 to F; a space where the cell is
// blank (a space or never written: its foreground cannot be seen); '?' for the
// terminal's default colour, '*' for a colour that is not one of the 16, '!' for a
// cell drawn bold, underlined, italic, blinking, reversed or struck out. The renderer
// never sends those attributes, so a '!' is always a fault.
//
// A third line "b|...|" follows only for a row whose background is not black
// throughout: one character per cell, 0 to F, '?' or '*' as above. Without it the
// row's background is 0 everywhere.
//
// Colour numbers are the PC's (1 blue, 4 red, 6 brown), mapped back from the ANSI
// palette index the renderer sent (SGR 30-37, 90-97 and 40-47).
#pragma once

#include "frame/cp437.h"
#include "frame/screen_model.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

struct ScreenShot {
    std::vector<std::string> text;        // one per terminal row
    std::vector<std::string> colours;     // one per row, one character per cell
    std::vector<std::string> backgrounds; // one per row, one character per cell
    int cursorRow = 1;                    // from 1
    int cursorColumn = 1;                 // from 1
    bool cursorVisible = false;
};

// What the emulated terminal reads its bytes as: UTF-8, or ISO 8859-1 as a terminal in a
// Latin-1 locale does (xterm +u8), with the bytes 0x80 to 0x9F the C1 controls they are
// there (0x90 starts a DCS, 0x9D an OSC). libvterm's own 8-bit mode would show the bytes
// from 0xA0 on as ASCII, so these go to it as the UTF-8 of the same characters.
enum class Encoding { utf8, latin1 };

// `bytes` as a Latin-1 terminal reads them, in UTF-8: each C1 byte as the ESC sequence
// of the same control, each byte from 0xA0 on as its character.
std::string latin1AsUtf8(std::string_view bytes);

// What an erase leaves: cells in the current background, as libvterm and every terminal
// whose terminfo entry has bce erase; or in the terminal's own default colours, as GNU
// screen (unless `defbce on`) and tmux do. libvterm has no such mode: there every erase
// (ED, EL, ECH, ICH, DCH, IL, DL, SU, SD, and a line feed that scrolls) goes to it with
// the background set to the default for it alone.
enum class Erase { inCurrentColour, inDefaultColour };

// One libvterm terminal as it is after power-on (autowrap on, cursor shown, the normal
// character set in G0; ESC ( 0 selects the DEC line graphics).
struct Emulator {
    explicit Emulator(int rows = screenRows, int columns = screenColumns,
                      Encoding encoding = Encoding::utf8, Erase erase = Erase::inCurrentColour);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // What the terminal shows for `bytes`; `bytes` as a Latin-1 terminal reads them.
    void feed(std::string_view bytes);
    void resize(int rows, int columns);
    ScreenShot screen() const;

    VTerm* vt = nullptr;
    int rows;
    int columns;
    Encoding encoding;
    Erase erase;
    bool cursorVisible = true;
    int bells = 0; // BELs received
    // With Erase::inDefaultColour: an unfinished control sequence, held until it ends.
    std::string unfinished;

  private:
    void write(std::string_view bytes);
    void writeErasingInDefault(std::string_view bytes);
};

// What a terminal of `rows` by `columns` should show for `model`: the model's rows at
// the top left (no more than the terminal has), the rest blank on black, the cursor at
// the model's cursor (column 81 at 80, rows below the terminal on its last row). Each code
// shows as `glyphOf` has it; blanks stay blanks.
ScreenShot expectedScreen(const ScreenModel& model, int rows = screenRows,
                          int columns = screenColumns,
                          char32_t (*glyphOf)(unsigned char) = cp437ToUnicode);

std::string formatScreen(const ScreenShot& screen);
// Lines shorter than `columns` cells are padded with blanks; the closing '|' may be
// left out. Lines that start with neither '|' nor "b|" are skipped. The cursor is left
// at its defaults: fixtures hold no cursor.
ScreenShot parseScreen(std::string_view fixture, int columns = screenColumns);
// A fixture file; a relative path is taken from the tests' source directory.
ScreenShot loadScreen(const std::string& path, int columns = screenColumns);
// The first `rows` rows of `screen`.
ScreenShot topRows(const ScreenShot& screen, int rows);

// `screen` with its line characters as a terminal without double lines draws them (the
// DEC line graphics): each double or mixed line as the single line of the same shape.
ScreenShot withSingleLines(ScreenShot screen);
// `screen` with its line characters in ASCII: '-' and '=' for single and double
// horizontals, '|' for verticals, '+' for every corner, tee and cross.
ScreenShot withAsciiLines(ScreenShot screen);

// Compares the cells (not the cursor). On a difference the message lists each row that
// differs, expected above actual.
::testing::AssertionResult sameScreen(const ScreenShot& expected, const ScreenShot& actual);
