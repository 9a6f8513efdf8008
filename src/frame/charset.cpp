// The locale's charset: the UTF-8 glyph table, the locale's own bytes with the line
// characters in DEC special graphics, ASCII for ambiguous widths, and what each typed
// byte from 0x80 on reads as.
#include "frame/charset.h"

#include "frame/cp437.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <langinfo.h>
#include <string>
#include <string_view>

// wchar_t holds Unicode code points, whatever the locale.
#ifndef __STDC_ISO_10646__
#error "the locale's characters are converted through Unicode wchar_t"
#endif

namespace {

using namespace std::string_view_literals;

constexpr unsigned char firstLineCode = 0xB3; // │
constexpr unsigned char lastLineCode = 0xDA;  // ┌

// The DEC special graphics character for each line character from │ to ┌. The set has
// single lines only: a double or mixed line takes the single line of the same shape.
constexpr std::string_view decLines = "xuuukkuxkjjjk" // │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
                                      "mvwtqnttmlvwtqnv" // └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
                                      "vwwmmllnnjl"; // ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌
static_assert(decLines.size() == lastLineCode - firstLineCode + 1);

Glyph oneByte(char byte, bool inLineGraphics = false) {
    Glyph glyph;
    glyph.bytes[0] = byte;
    glyph.length = 1;
    glyph.inLineGraphics = inLineGraphics;
    return glyph;
}

// A byte that a terminal in an 8-bit charset shows as a character of one cell: never a
// control, C0 or C1.
bool printableByte(unsigned char byte) {
    return (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0;
}

// The glyph of `code` in the locale's charset: a line character in DEC special graphics,
// any other character as the locale writes it in one byte, else its ASCII stand-in.
Glyph charsetGlyph(unsigned char code) {
    if (code >= firstLineCode && code <= lastLineCode) {
        return oneByte(decLines[code - firstLineCode], true);
    }
    if (code >= 32 && code < 127) {
        return oneByte(static_cast<char>(code));
    }
    std::mbstate_t state{};
    std::array<char, MB_LEN_MAX> bytes{};
    const std::size_t length =
        std::wcrtomb(bytes.data(), static_cast<wchar_t>(cp437ToUnicode(code)), &state);
    if (length == 1 && printableByte(static_cast<unsigned char>(bytes[0]))) {
        return oneByte(bytes[0]);
    }
    return oneByte(asciiStandIn(code));
}

constexpr std::size_t incomplete = static_cast<std::size_t>(-2);
constexpr std::size_t invalid = static_cast<std::size_t>(-1);
constexpr unsigned char longestCharacter = 4;

// The length of the first character that `state` (after `length` bytes) can still become,
// its next bytes tried from 0xA1 up, the trail bytes of every multibyte charset glibc has;
// 0 when none completes.
unsigned char completedLength(const std::mbstate_t& state, unsigned char length) {
    for (int next = 0xA1; next <= 0xFE && length < longestCharacter; ++next) {
        std::mbstate_t tried = state;
        wchar_t ch = 0;
        const char byte = static_cast<char>(next);
        const std::size_t read = std::mbrtowc(&ch, &byte, 1, &tried);
        if (read == incomplete) {
            if (const unsigned char longer = completedLength(tried, length + 1)) {
                return longer;
            }
        } else if (read != invalid) {
            return static_cast<unsigned char>(length + 1);
        }
    }
    return 0;
}

// How many bytes the character that `lead` starts has: the first whole character found
// behind it. (Where the length depends on the next byte, as GB18030's four-byte forms, the
// two-byte form is found: the four bytes then come apart in two such pairs.)
unsigned char leadLength(char lead) {
    std::mbstate_t state{};
    wchar_t ch = 0;
    std::mbrtowc(&ch, &lead, 1, &state);
    const unsigned char length = completedLength(state, 1);
    return length == 0 ? 2 : length;
}

// What each byte from 0x80 on reads as in the locale's charset.
KeyCharset charsetKeys() {
    KeyCharset keys;
    keys.utf8 = false;
    for (std::size_t i = 0; i < keys.high.size(); ++i) {
        const char byte = static_cast<char>(0x80 + i);
        std::mbstate_t state{};
        wchar_t ch = 0;
        const std::size_t read = std::mbrtowc(&ch, &byte, 1, &state);
        if (read == incomplete) {
            keys.high[i].length = leadLength(byte);
        } else if (read == 1) {
            keys.high[i].code = static_cast<short>(unicodeToCp437High(static_cast<char32_t>(ch)));
        }
    }
    return keys;
}

// The locale set for LC_CTYPE wants UTF-8: it names UTF-8, or it is the C/POSIX default.
bool utf8Locale() {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name == nullptr || name == "C"sv || name == "POSIX"sv ||
           nl_langinfo(CODESET) == "UTF-8"sv;
}

// The name of the locale the environment gives LC_CTYPE, as setlocale(LC_CTYPE, "") reads it.
std::string_view environmentLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

// Whether the locale's name alone says UTF-8: a codeset that normalizes to "utf8"
// (en_US.UTF-8, C.utf8@euro). Such a locale is not loaded: its tables would cost every
// game some hundreds of KiB of mapped pages, for an answer known already. (The C locale
// is built in and costs nothing to set.)
bool namedUtf8(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string codeset;
    for (const char c : name.substr(dot + 1, name.find('@', dot) - dot - 1)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return codeset == "utf8";
}

} // namespace

const GlyphTable& utf8Glyphs() {
    static const GlyphTable table = [] {
        GlyphTable glyphs;
        for (std::size_t code = 0; code < glyphs.byCode.size(); ++code) {
            std::string bytes;
            appendCp437(bytes, static_cast<unsigned char>(code));
            Glyph& glyph = glyphs.byCode[code];
            bytes.copy(glyph.bytes.data(), glyph.bytes.size());
            glyph.length = static_cast<unsigned char>(bytes.size());
        }
        return glyphs;
    }();
    return table;
}

GlyphTable asciiForAmbiguous(GlyphTable glyphs) {
    glyphs.usesLineGraphics = false;
    for (std::size_t code = 0; code < glyphs.byCode.size(); ++code) {
        const auto c = static_cast<unsigned char>(code);
        Glyph& glyph = glyphs.byCode[code];
        if (isAmbiguousWidth(c)) {
            glyph = oneByte(asciiStandIn(c));
        }
        glyphs.usesLineGraphics = glyphs.usesLineGraphics || glyph.inLineGraphics;
    }
    return glyphs;
}

TerminalCharset localeCharset() {
    TerminalCharset charset{utf8Glyphs(), {}};
    if (namedUtf8(environmentLocale())) {
        return charset;
    }
    std::setlocale(LC_CTYPE, "");
    if (utf8Locale()) {
        return charset;
    }
    for (std::size_t code = 0; code < charset.glyphs.byCode.size(); ++code) {
        charset.glyphs.byCode[code] = charsetGlyph(static_cast<unsigned char>(code));
    }
    charset.glyphs.usesLineGraphics = true;
    charset.keys = charsetKeys();
    return charset;
}
