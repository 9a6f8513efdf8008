// Code page 437: the PC's character set, and its Unicode equivalents.
#pragma once

#include <string>

// The Unicode character that shows code page 437 code `code`; code 0 is a blank.
char32_t cp437ToUnicode(unsigned char code);

// The code page 437 code from 128 to 255 that shows `ch`, or -1 if there is none.
// Only the upper half is searched: typed characters below 128 are ASCII keys.
int unicodeToCp437High(char32_t ch);

// Whether the glyph of `code` is East Asian Ambiguous: a terminal set to CJK widths draws
// it two cells wide.
bool isAmbiguousWidth(unsigned char code);

// The ASCII character that comes nearest to the glyph of `code` ('?' where none does);
// codes 32 to 126 are themselves. Line characters become '-', '=', '|' and '+'.
char asciiStandIn(unsigned char code);

// Appends the UTF-8 form of `ch` to `out`.
void appendUtf8(std::string& out, char32_t ch);

// Appends the UTF-8 form of code page 437 code `code` to `out`.
inline void appendCp437(std::string& out, unsigned char code) {
    appendUtf8(out, cp437ToUnicode(code));
}
