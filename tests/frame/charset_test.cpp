// The glyphs and key bytes of the locale's charset, under real locales: the default ones,
// and a Latin-1 locale made for the test.
#include "frame/charset.h"

#include "support/test_locale.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string bytesOf(const GlyphTable& glyphs, unsigned char code) {
    return std::string(glyphs[code].text());
}

// UTF-8 locales and the C/POSIX default keep the UTF-8 of today; so does a locale that
// is not there, which leaves the default in place.
TEST(Charset, Utf8AndTheDefaultLocaleGiveUtf8) {
    for (const char* name : {"C.UTF-8", "C", "POSIX", "xx_XX.NOT-THERE"}) {
        SCOPED_TRACE(name);
        setenv("LC_ALL", name, 1);
        const TerminalCharset charset = localeCharset();
        EXPECT_TRUE(charset.keys.utf8);
        EXPECT_FALSE(charset.glyphs.usesLineGraphics);
        for (int code = 0; code < 256; ++code) {
            const auto c = static_cast<unsigned char>(code);
            ASSERT_EQ(bytesOf(charset.glyphs, c), bytesOf(utf8Glyphs(), c)) << code;
            ASSERT_FALSE(charset.glyphs[c].inLineGraphics) << code;
        }
    }
    EXPECT_EQ(bytesOf(utf8Glyphs(), 0xCD), "\xe2\x95\x90"); // ═
    EXPECT_EQ(bytesOf(utf8Glyphs(), 0), " ");
    unsetenv("LC_ALL");
    std::setlocale(LC_CTYPE, "C");
}

// In an 8-bit charset every glyph is one byte, the line characters in the DEC line
// graphics, and none a byte that a terminal there takes for a C1 control: not even where
// the charset puts characters of its own (CP1251 has • at 0x95).
TEST(Charset, EightBitCharsetsDrawNoC1Byte) {
    for (const GeneratedLocale* locale : {&latin1Locale(), &cp1251Locale()}) {
        SCOPED_TRACE(locale->name);
        const LocaleEnvironment environment(*locale);
        ASSERT_TRUE(environment.ready);
        const GlyphTable glyphs = localeCharset().glyphs;
        EXPECT_TRUE(glyphs.usesLineGraphics);
        for (int code = 0; code < 256; ++code) {
            const auto c = static_cast<unsigned char>(code);
            const std::string bytes = bytesOf(glyphs, c);
            ASSERT_EQ(bytes.size(), 1u) << code;
            const auto byte = static_cast<unsigned char>(bytes[0]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte >= 0xA0)) << code;
            EXPECT_EQ(glyphs[c].inLineGraphics, code >= 0xB3 && code <= 0xDA) << code;
        }
    }
}

// Letters Latin-1 has in Latin-1, the rest in ASCII.
TEST(Charset, Latin1DrawsItsLettersAndAscii) {
    const LocaleEnvironment latin1(latin1Locale());
    ASSERT_TRUE(latin1.ready);
    const GlyphTable glyphs = localeCharset().glyphs;
    const std::pair<unsigned char, std::string> cases[] = {
        {'A', "A"},     {0x82, "\xe9"}, // é
        {0x80, "\xc7"},                 // Ç
        {0xA4, "\xf1"},                 // ñ
        {0xFF, "\xa0"},                 // no-break space
        {0x14, "\xb6"},                 // ¶
        {0x15, "\xa7"},                 // §
        {0x1B, "<"},                    // ←, as Esc echoes: not in Latin-1
        {0xB0, "#"},                    // ░
        {0xE0, "a"},                    // α
        {0x7F, "?"},                    // ⌂
        {0, " "},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(bytesOf(glyphs, code), expected) << int{code};
    }
}

TEST(Charset, Latin1KeysAreReadByteByByte) {
    const LocaleEnvironment latin1(latin1Locale());
    ASSERT_TRUE(latin1.ready);
    const KeyCharset keys = localeCharset().keys;
    EXPECT_FALSE(keys.utf8);
    auto key = [&keys](unsigned char byte) { return keys.high[byte - 0x80u]; };
    EXPECT_EQ(key(0xE9).code, 0x82); // é
    EXPECT_EQ(key(0xC7).code, 0x80); // Ç
    EXPECT_EQ(key(0xA0).code, 0xFF); // no-break space
    EXPECT_EQ(key(0xA4).code, -1);   // ¤: none in code page 437
    for (int byte = 0x80; byte < 0xA0; ++byte) {
        EXPECT_EQ(key(static_cast<unsigned char>(byte)).code, -1) << byte; // C1 controls
    }
    for (int byte = 0x80; byte < 0x100; ++byte) {
        EXPECT_EQ(key(static_cast<unsigned char>(byte)).length, 1) << byte;
    }
}

// In a multibyte charset only single bytes are drawn (the others would take two cells) and
// a typed character of several bytes is known by its first byte's length, to be dropped
// whole: EUC-JP's two-byte characters, its three-byte ones behind 0x8F.
TEST(Charset, EucJpDrawsAsciiAndTheLineGraphicsAndKnowsItsCharacterLengths) {
    const LocaleEnvironment eucJp(eucJpLocale());
    ASSERT_TRUE(eucJp.ready);
    const TerminalCharset charset = localeCharset();
    for (int code = 0; code < 256; ++code) {
        const std::string bytes = bytesOf(charset.glyphs, static_cast<unsigned char>(code));
        ASSERT_EQ(bytes.size(), 1u) << code;
        const auto byte = static_cast<unsigned char>(bytes[0]);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << code;
    }
    EXPECT_EQ(bytesOf(charset.glyphs, 0x82), "e"); // é
    EXPECT_EQ(bytesOf(charset.glyphs, 0xCD), "q"); // ═ in the line graphics
    EXPECT_TRUE(charset.glyphs[0xCD].inLineGraphics);
    auto length = [&charset](unsigned char byte) { return charset.keys.high[byte - 0x80u].length; };
    EXPECT_EQ(length(0xA4), 2); // hiragana
    EXPECT_EQ(length(0xB0), 2); // kanji
    EXPECT_EQ(length(0x8E), 2); // SS2: half-width katakana
    EXPECT_EQ(length(0x8F), 3); // SS3: JIS X 0212
    EXPECT_EQ(length(0x80), 1);
    EXPECT_EQ(charset.keys.high[0].code, -1);
}

// On a terminal that draws ambiguous characters two cells wide, only ASCII keeps the
// columns: every line character and every other glyph of ambiguous width becomes ASCII;
// the narrow ones stay.
TEST(Charset, AmbiguousGlyphsBecomeAscii) {
    const GlyphTable narrow = asciiForAmbiguous(utf8Glyphs());
    const std::pair<unsigned char, std::string> cases[] = {
        {0xCD, "="},            // ═
        {0xC4, "-"},            // ─
        {0xBA, "|"},            // ║
        {0xB3, "|"},            // │
        {0xC9, "+"},            // ╔
        {0xC5, "+"},            // ┼
        {0x82, "e"},            // é
        {0x1B, "<"},            // ←
        {0xB0, "\xe2\x96\x91"}, // ░, narrow
        {0x01, "\xe2\x98\xba"}, // ☺, narrow
        {0x80, "\xc3\x87"},     // Ç, narrow
        {'x', "x"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(bytesOf(narrow, code), expected) << int{code};
    }
    const LocaleEnvironment latin1(latin1Locale());
    ASSERT_TRUE(latin1.ready);
    const GlyphTable latin1Narrow = asciiForAmbiguous(localeCharset().glyphs);
    EXPECT_FALSE(latin1Narrow.usesLineGraphics);
    EXPECT_EQ(bytesOf(latin1Narrow, 0xCD), "=");
    EXPECT_FALSE(latin1Narrow[0xCD].inLineGraphics);
}

} // namespace
