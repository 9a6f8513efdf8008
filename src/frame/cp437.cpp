// Code page 437's tables: each code's glyph in Unicode, the codes of East Asian Ambiguous
// width, the ASCII stand-ins; and UTF-8 encoding.
#include "frame/cp437.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Codes 0 to 31 and 127 are the PC's glyphs for the control codes; 32 to 126 are ASCII.
constexpr std::array<char32_t, 32> lowGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Codes 128 to 255, eight to a row as a code page chart prints them; the comment is the
// row's first code.
constexpr std::array<char32_t, 128> highGlyphs = {
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7', // 0x80
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5', // 0x88
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9', // 0x90
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192', // 0x98
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA', // 0xA0
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB', // 0xA8
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556', // 0xB0
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510', // 0xB8
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F', // 0xC0
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567', // 0xC8
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B', // 0xD0
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580', // 0xD8
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4', // 0xE0
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229', // 0xE8
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248', // 0xF0
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0', // 0xF8
};

// The codes whose glyphs are East Asian Ambiguous (UAX #11), found offline with Python's
// unicodedata.east_asian_width (Unicode 14.0) over cp437ToUnicode: 19 of the control
// glyphs, 93 of the upper half, every line character among them. None is wide.
constexpr std::array<unsigned char, 112> ambiguousCodes = {
    3,   5,   6,   7,   9,   11,  12,  13,  18,  20,  21,  24,  25,  26,  27,  28,  29,  30,  31,
    129, 130, 133, 136, 138, 141, 145, 146, 149, 151, 160, 161, 162, 163, 166, 167, 168, 171, 172,
    173, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194,
    195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213,
    214, 215, 216, 217, 218, 219, 220, 221, 223, 224, 225, 226, 227, 228, 229, 231, 232, 233, 234,
    235, 236, 237, 238, 239, 240, 241, 242, 243, 246, 247, 248, 250, 251, 252, 253, 254};

// ASCII for the codes below 32, in order: the card suits and bullets as '*', arrows as
// their heads, the rest '?'. (Raw strings, so that no "??" reads as a trigraph.)
constexpr std::string_view lowStandIns = R"( ??*****#o#????*><|!??-|^v><+-^v)";

// ASCII for codes 128 to 255, a row of 16 each: accented letters as their base letter,
// single horizontal lines '-', double ones '=', verticals '|', corners, tees and crosses
// '+', shades and blocks '#'.
constexpr std::string_view highStandIns = R"(CueaaaaceeeiiiAA)"  // Ç ü é ... Ä Å
                                          R"(E??ooouuyOUc?Y?f)"  // É æ Æ ... ₧ ƒ
                                          R"(aiounNao?--??!<>)"  // á í ó ... « »
                                          R"(###|++++++|+++++)"  // ░ ▒ ▓ │ ┤ ... ┐
                                          R"(++++-++++++++=++)"  // └ ┴ ┬ ├ ─ ... ╧
                                          R"(+++++++++++#####)"  // ╨ ╤ ... ▐ ▀
                                          R"(a?????ut???d??e?)"  // α ß Γ ... ε ∩
                                          R"(=?><??/~o..?n2# )"; // ≡ ± ≥ ... ■ no-break space
static_assert(lowStandIns.size() == 32 && highStandIns.size() == 128);

} // namespace

bool isAmbiguousWidth(unsigned char code) {
    return std::find(ambiguousCodes.begin(), ambiguousCodes.end(), code) != ambiguousCodes.end();
}

char asciiStandIn(unsigned char code) {
    if (code < 32) {
        return lowStandIns[code];
    }
    if (code == 127) {
        return '?'; // ⌂
    }
    return code > 127 ? highStandIns[code - 128u] : static_cast<char>(code);
}

char32_t cp437ToUnicode(unsigned char code) {
    if (code < 32) {
        return lowGlyphs[code];
    }
    if (code == 127) {
        return U'\u2302';
    }
    if (code > 127) {
        return highGlyphs[code - 128u];
    }
    return code;
}

int unicodeToCp437High(char32_t ch) {
    for (std::size_t i = 0; i < highGlyphs.size(); ++i) {
        if (highGlyphs[i] == ch) {
            return static_cast<int>(128 + i);
        }
    }
    return -1;
}

void appendUtf8(std::string& out, char32_t ch) {
    auto put = [&out](char32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (ch < 0x80) {
        put(ch);
    } else if (ch < 0x800) {
        put(0xC0 | (ch >> 6));
        put(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        put(0xE0 | (ch >> 12));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    } else {
        put(0xF0 | (ch >> 18));
        put(0x80 | ((ch >> 12) & 0x3F));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    }
}
