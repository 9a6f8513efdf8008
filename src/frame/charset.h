// The terminal's character set as the locale names it: the bytes that draw each code page
// 437 code, and what the bytes of a typed character read as. UTF-8 unless the locale's
// charset is another one; in that one the line characters are drawn with the terminal's
// DEC special graphics, and no byte from 0x80 to 0x9F (C1 controls there) goes out.
#pragma once

#include <array>
#include <string_view>

// The bytes that draw one code.
struct Glyph {
    std::array<char, 3> bytes{};
    unsigned char length = 0;
    bool inLineGraphics = false; // the bytes are of the DEC special graphics set (ESC ( 0)
    std::string_view text() const { return {bytes.data(), length}; }
};

struct GlyphTable {
    std::array<Glyph, 256> byCode{};
    bool usesLineGraphics = false; // some glyph is in the DEC special graphics set
    const Glyph& operator[](unsigned char code) const { return byCode[code]; }
};

// What a byte from 0x80 to 0xFF reads as when typed in a charset other than UTF-8.
struct HighByte {
    short code = -1;          // the code page 437 code it types; -1: none, it is dropped
    unsigned char length = 1; // above 1: it starts a character of that many bytes, dropped whole
};

struct KeyCharset {
    bool utf8 = true; // false: bytes from 0x80 on are read by `high`
    std::array<HighByte, 128> high{};
};

struct TerminalCharset {
    GlyphTable glyphs;
    KeyCharset keys;
};

// Each code in UTF-8.
const GlyphTable& utf8Glyphs();

// `glyphs` with ASCII in place of every glyph of East Asian Ambiguous width: the only
// glyphs that keep their columns on a terminal that draws those two cells wide.
GlyphTable asciiForAmbiguous(GlyphTable glyphs);

// The charset of the locale the environment names (setlocale(LC_CTYPE, "")). A UTF-8
// locale gives UTF-8, and so does the C/POSIX default, which today's terminals take as
// UTF-8. Another single-byte charset is read byte by byte; of a multibyte one only the
// single bytes are shown and read, and a typed character of several bytes is dropped.
TerminalCharset localeCharset();
