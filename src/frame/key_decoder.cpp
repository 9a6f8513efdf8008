// The key decoder: the named keys and their PC codes, a scanner for each kind of
// sequence (UTF-8, other charsets, CSI, SS3, strings, Esc), and the drain that turns the
// pending bytes into keys and cursor reports.
#include "frame/key_decoder.h"

#include "frame/cp437.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char bel = 0x07;

// A CSI body (parameters and intermediates) longer than this names no key. While such a
// sequence lasts only its first bytes are kept.
constexpr std::size_t csiBodyLimit = 16;

// The longest unfinished sequence kept: an Esc-prefixed CSI cut to its body limit, plus
// one byte of slack (see compact).
static_assert(1 + 2 + csiBodyLimit + 1 + 1 <= decoderPendingLimit);

// What a scan of the bytes at the front found.
enum class Step { key, report, drop, more };

// The named keys: the function and editing keys that CSI and SS3 sequences name.
// clang-format off
enum NamedKey : int {
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, up, pgUp, left, right, end, down, pgDn, ins, del, // in the order of their scan codes
    backTab,
    namedKeyCount
};
// clang-format on

// Modifier bits as the xterm parameter carries them (parameter less 1).
constexpr unsigned shiftBit = 1;
constexpr unsigned altBit = 2;
constexpr unsigned ctrlBit = 4;

// A named key as a sequence sends it, with its modifier bits.
struct NamedKeyPress {
    std::optional<NamedKey> which;
    unsigned mods = 0;
};

struct Scan {
    Step step = Step::drop;
    std::size_t length = 0; // bytes taken; for `more`, the bytes at the front worth keeping
    std::string text;       // the key text, unless `named` is a key still to be coded
    NamedKeyPress named;
    CursorReport report; // for `report`
};

// Second codes of a named key with no modifier, Shift, Ctrl and Alt; 0: no code.
struct NamedKeyCodes {
    unsigned char plain, shift, ctrl, alt;
};

constexpr unsigned char byteOf(int value) {
    return static_cast<unsigned char>(value);
}

// Each named key's second codes, in NamedKey's order, as a PC chart lists them.
constexpr NamedKeyCodes namedKeyCodes[] = {
    {59, 84, 94, 104},    // F1
    {60, 85, 95, 105},    // F2
    {61, 86, 96, 106},    // F3
    {62, 87, 97, 107},    // F4
    {63, 88, 98, 108},    // F5
    {64, 89, 99, 109},    // F6
    {65, 90, 100, 110},   // F7
    {66, 91, 101, 111},   // F8
    {67, 92, 102, 112},   // F9
    {68, 93, 103, 113},   // F10
    {133, 135, 137, 139}, // F11
    {134, 136, 138, 140}, // F12
    {71, 0, 119, 0},      // Home
    {72, 0, 0, 0},        // Up
    {73, 0, 132, 0},      // PgUp
    {75, 0, 115, 0},      // Left
    {77, 0, 116, 0},      // Right
    {79, 0, 117, 0},      // End
    {80, 0, 0, 0},        // Down
    {81, 0, 118, 0},      // PgDn
    {82, 0, 0, 0},        // Ins
    {83, 0, 0, 0},        // Del
    {15, 0, 0, 0},        // Shift+Tab
};
static_assert(std::size(namedKeyCodes) == namedKeyCount);

// The second code of a named key with its modifiers; 0 when the PC has none.
unsigned char namedKeyCode(NamedKeyPress press) {
    const NamedKeyCodes& codes = namedKeyCodes[static_cast<std::size_t>(*press.which)];
    switch (press.mods) {
    case 0:
        return codes.plain;
    case shiftBit:
        return codes.shift;
    case ctrlBit:
        return codes.ctrl;
    case altBit:
        return codes.alt;
    default:
        return 0;
    }
}

// Alt with a letter gives the letter key's scan code; with 1 to 9, 0, minus, equals the
// codes 120 to 131. 0: no code.
unsigned char altCode(unsigned char typed) {
    constexpr std::array<std::string_view, 3> letterRows = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    constexpr std::array<int, 3> rowCodes = {16, 30, 44};
    constexpr std::string_view digitRow = "1234567890-=";
    const char c = static_cast<char>(typed >= 'A' && typed <= 'Z' ? typed + ('a' - 'A') : typed);
    for (std::size_t row = 0; row < letterRows.size(); ++row) {
        const std::size_t at = letterRows[row].find(c);
        if (c != 0 && at != std::string_view::npos) {
            return byteOf(rowCodes[row] + static_cast<int>(at));
        }
    }
    const std::size_t at = digitRow.find(c);
    return c != 0 && at != std::string_view::npos ? byteOf(120 + static_cast<int>(at)) : 0;
}

unsigned char byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool isFinal(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}

Scan more(std::size_t keep) {
    return {Step::more, keep, {}, {}, {}};
}

Scan drop(std::size_t length) {
    return {Step::drop, length, {}, {}, {}};
}

Scan charKey(std::size_t length, unsigned char code) {
    return {Step::key, length, std::string(1, static_cast<char>(code)), {}, {}};
}

Scan extendedKey(std::size_t length, unsigned char code) {
    std::string text(2, '\0');
    text[1] = static_cast<char>(code);
    return {Step::key, length, text, {}, {}};
}

Scan namedKeyScan(std::size_t length, NamedKey which, unsigned mods) {
    return {Step::key, length, {}, {which, mods}, {}};
}

Scan cursorReport(std::size_t length, int row, int column) {
    return {Step::report, length, {}, {}, {row, std::max(column, 1)}};
}

Scan altKey(std::size_t length, unsigned char typed) {
    const unsigned char code = altCode(typed);
    return code == 0 ? drop(length) : extendedKey(length, code);
}

// Turns a named key found by a scan into its key text, or drops it if it has no code.
Scan withCode(Scan scan) {
    if (scan.step != Step::key || !scan.named.which) {
        return scan;
    }
    const unsigned char code = namedKeyCode(scan.named);
    return code == 0 ? drop(scan.length) : extendedKey(scan.length, code);
}

// ---- UTF-8

// Length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// Whether `c` can be byte `i` (from 1) of the sequence led by `lead`; the second byte's
// range rules out overlong forms, surrogates and code points above U+10FFFF.
bool utf8Follows(unsigned char lead, std::size_t i, unsigned char c) {
    if (c < 0x80 || c > 0xBF) {
        return false;
    }
    if (i != 1) {
        return true;
    }
    switch (lead) {
    case 0xE0:
        return c >= 0xA0;
    case 0xED:
        return c <= 0x9F;
    case 0xF0:
        return c >= 0x90;
    case 0xF4:
        return c <= 0x8F;
    default:
        return true;
    }
}

// A typed character beyond ASCII: its code page 437 code, or nothing if it has none.
Scan scanUtf8(std::string_view bytes, bool force) {
    const unsigned char lead = byteAt(bytes, 0);
    const std::size_t length = utf8Length(lead);
    if (length == 0) {
        return drop(1);
    }
    char32_t ch = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size()) {
            return force ? drop(i) : more(i);
        }
        const unsigned char c = byteAt(bytes, i);
        if (!utf8Follows(lead, i, c)) {
            return drop(i); // the byte that broke the sequence is read on its own
        }
        ch = (ch << 6) | (c & 0x3Fu);
    }
    const int code = unicodeToCp437High(ch);
    return code < 0 ? drop(length) : charKey(length, byteOf(code));
}

// ---- Other charsets

// A typed byte from 0x80 on in a charset other than UTF-8: its code page 437 code, or
// nothing. A character of several bytes is dropped whole, unless a control cuts it short,
// which is then read on its own.
Scan scanCharset(const KeyCharset& charset, std::string_view bytes, bool force) {
    const HighByte& high = charset.high[byteAt(bytes, 0) - 0x80u];
    for (std::size_t i = 1; i < high.length; ++i) {
        if (i == bytes.size()) {
            return force ? drop(i) : more(i);
        }
        const unsigned char c = byteAt(bytes, i);
        if (c < 0x20 || c == 0x7F) {
            return drop(i);
        }
    }
    if (high.length > 1) {
        return drop(high.length);
    }
    return high.code < 0 ? drop(1) : charKey(1, byteOf(high.code));
}

// A typed character beyond ASCII, in the charset the keys come in.
Scan scanHigh(const KeyCharset& charset, std::string_view bytes, bool force) {
    return charset.utf8 ? scanUtf8(bytes, force) : scanCharset(charset, bytes, force);
}

// ---- CSI

struct Params {
    std::array<int, 2> value{-1, -1}; // -1: left out
    std::size_t count = 0;
};

// Reads up to two numbers separated by ';'. Private markers, sub-parameters and
// intermediates belong to no key.
bool parseParams(std::string_view body, Params& params) {
    if (body.empty()) {
        return true;
    }
    params.count = 1;
    for (const char c : body) {
        if (c == ';') {
            if (++params.count > params.value.size()) {
                return false;
            }
            continue;
        }
        if (c < '0' || c > '9') {
            return false;
        }
        int& value = params.value[params.count - 1];
        value = std::max(value, 0) * 10 + (c - '0');
        if (value > 9999) {
            return false;
        }
    }
    return true;
}

// The modifier bits of an xterm modifier parameter; -1 for a parameter that is none.
int modsOf(int parameter) {
    if (parameter == -1) {
        return 0;
    }
    return parameter >= 1 && parameter <= 16 ? parameter - 1 : -1;
}

// The keys of `CSI n ~` by n.
struct NumberedKey {
    int n;
    NamedKey which;
};
constexpr NumberedKey numberedKeys[] = {
    {2, ins},  {3, del}, {5, pgUp}, {6, pgDn}, // every terminal
    {1, home}, {4, end},                       // tmux, GNU screen, the Linux console
    {7, home}, {8, end},                       // rxvt
    {11, f1},  {12, f2}, {13, f3},  {14, f4},  // rxvt, xterm with oldXtermFKeys
    {15, f5},                                  // all but the Linux console
    {17, f6},  {18, f7}, {19, f8},  {20, f9},  {21, f10}, {23, f11}, {24, f12}, // every terminal
};

std::optional<NamedKey> numberedKey(int n) {
    for (const NumberedKey& row : numberedKeys) {
        if (row.n == n) {
            return row.which;
        }
    }
    return std::nullopt;
}

// The sequences a final letter names its key in.
constexpr unsigned afterCsi = 1;
constexpr unsigned afterSs3 = 2;
constexpr unsigned afterBoth = afterCsi | afterSs3;

// The keys named by a final letter, with the modifiers the letter itself carries: such a key
// takes no modifier parameter.
struct LetterKey {
    char final;
    NamedKey which;
    unsigned after; // afterCsi, afterSs3 or afterBoth
    unsigned mods;
};
constexpr LetterKey letterKeys[] = {
    {'A', up, afterBoth, 0}, // every terminal; SS3 in cursor key mode
    {'B', down, afterBoth, 0},
    {'C', right, afterBoth, 0},
    {'D', left, afterBoth, 0},
    {'H', home, afterBoth, 0}, // xterm, VTE, kitty, Alacritty, foot, Konsole
    {'F', end, afterBoth, 0},
    {'P', f1, afterBoth, 0}, // SS3 P to S: all but the Linux console and rxvt;
    {'Q', f2, afterBoth, 0}, // CSI 1;m P to S modified, Konsole's SS3 m P to S
    {'R', f3, afterBoth, 0},
    {'S', f4, afterBoth, 0},
    {'Z', backTab, afterCsi, 0},  // every terminal but the Linux console's default keymap
    {'a', up, afterSs3, ctrlBit}, // rxvt's Ctrl+arrows
    {'b', down, afterSs3, ctrlBit},
    {'c', right, afterSs3, ctrlBit},
    {'d', left, afterSs3, ctrlBit},
};

// The key of `final` in the sequences `after` names, or none.
const LetterKey* letterKey(unsigned char final, unsigned after) {
    for (const LetterKey& row : letterKeys) {
        if (static_cast<unsigned char>(row.final) == final && (row.after & after) != 0) {
            return &row;
        }
    }
    return nullptr;
}

// The modifier bits of a letter key sent with the modifier parameter `parameter`; -1 when
// they are none.
int letterMods(const LetterKey& letter, int parameter) {
    if (letter.mods == 0) {
        return modsOf(parameter);
    }
    return parameter == -1 ? static_cast<int>(letter.mods) : -1;
}

// rxvt marks modifiers by the final byte: `CSI 11^` is Ctrl+F1, `CSI 23$` Shift+F11.
int rxvtMods(unsigned char final) {
    switch (final) {
    case '~':
        return 0;
    case '$':
        return static_cast<int>(shiftBit);
    case '^':
        return static_cast<int>(ctrlBit);
    case '@':
        return static_cast<int>(ctrlBit | shiftBit);
    default:
        return -1;
    }
}

// A named key found in a sequence, or a drop when the key or its modifiers are none.
Scan csiKey(std::size_t length, std::optional<NamedKey> which, int mods) {
    return !which || mods < 0 ? drop(length)
                              : namedKeyScan(length, *which, static_cast<unsigned>(mods));
}

// The key of a whole CSI sequence, by its final byte.
Scan dispatchCsi(std::string_view body, unsigned char final, std::size_t length) {
    Params params;
    if (body.size() > csiBodyLimit || !parseParams(body, params)) {
        return drop(length);
    }
    const int first = params.value[0];
    const int second = params.value[1];
    if (final == 'R' && first >= 2) {
        return cursorReport(length, first, second);
    }
    if (final == '~') {
        return csiKey(length, numberedKey(first), modsOf(second));
    }
    if (rxvtMods(final) >= 0) {
        return csiKey(length, params.count == 1 ? numberedKey(first) : std::nullopt,
                      rxvtMods(final));
    }
    const LetterKey* letter = letterKey(final, afterCsi);
    if (letter == nullptr || (first != -1 && first != 1)) {
        return drop(length);
    }
    return csiKey(length, letter->which, letterMods(*letter, second));
}

// rxvt ends Shift+key with '$', which is an intermediate byte to everyone else; it counts as
// a final only right after the one or two digits of a key number.
bool endsRxvtKey(std::string_view bytes, std::size_t i) {
    if (byteAt(bytes, i) != '$' || i < 3 || i > 4) {
        return false;
    }
    return isDigit(byteAt(bytes, 2)) && isDigit(byteAt(bytes, i - 1));
}

// Linux console F1 to F5: `CSI [ A` to `CSI [ E`.
Scan scanLinuxFunctionKey(std::string_view bytes, bool force) {
    if (bytes.size() == 3) {
        return force ? drop(3) : more(3);
    }
    const unsigned char c = byteAt(bytes, 3);
    if (c >= 'A' && c <= 'E') {
        return namedKeyScan(4, static_cast<NamedKey>(f1 + (c - 'A')), 0);
    }
    return c >= 0x20 && c <= 0x7E ? drop(4) : drop(3);
}

// A mouse report in the oldest encoding: `CSI M` and three raw bytes.
Scan scanX10Mouse(std::string_view bytes, bool force) {
    if (bytes.size() < 6) {
        return force ? drop(bytes.size()) : more(bytes.size());
    }
    return drop(6);
}

// `bytes` starts with Esc [. Parameters and intermediates (0x20 to 0x3F), then a final
// byte; any other byte breaks the sequence off and is read on its own, so a control key or
// an Esc typed after a cut sequence is not lost.
Scan scanCsi(std::string_view bytes, bool force) {
    if (bytes.size() == 2) {
        return force ? drop(2) : more(2);
    }
    if (byteAt(bytes, 2) == '[') {
        return scanLinuxFunctionKey(bytes, force);
    }
    if (byteAt(bytes, 2) == 'M') {
        return scanX10Mouse(bytes, force);
    }
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        const unsigned char c = byteAt(bytes, i);
        if (isFinal(c) || endsRxvtKey(bytes, i)) {
            return dispatchCsi(bytes.substr(2, i - 2), c, i + 1);
        }
        if (c < 0x20 || c > 0x3F) {
            return drop(i);
        }
    }
    return force ? drop(bytes.size()) : more(std::min(bytes.size(), 2 + csiBodyLimit + 1));
}

// ---- SS3

// Keys of SS3 and a final byte, with the modifier parameter Konsole puts before it.
Scan dispatchSs3(unsigned char final, int parameter, std::size_t length) {
    if (const LetterKey* letter = letterKey(final, afterSs3)) {
        return csiKey(length, letter->which, letterMods(*letter, parameter));
    }
    if (parameter != -1) {
        return drop(length);
    }
    switch (final) {
    case 'M':
        return charKey(length, 13); // keypad Enter in application keypad mode
    case 'X':
        return charKey(length, '=');
    default:
        break;
    }
    // The application keypad's "* + , - . /" and digits: SS3 j to y.
    return final >= 'j' && final <= 'y' ? charKey(length, byteOf(final - 0x40)) : drop(length);
}

// `bytes` starts with Esc O: SS3, or Alt+O (Alt+Shift+o) when nothing that could end an SS3
// sequence follows.
Scan scanSs3(std::string_view bytes, bool force) {
    std::size_t i = 2;
    while (i < bytes.size() && i < 4 && isDigit(byteAt(bytes, i))) {
        ++i;
    }
    if (i == bytes.size() && !force) {
        return more(i);
    }
    if (i == bytes.size() || !isFinal(byteAt(bytes, i))) {
        return i == 2 ? altKey(2, 'O') : drop(i);
    }
    int parameter = i == 2 ? -1 : 0;
    for (std::size_t d = 2; d < i; ++d) {
        parameter = parameter * 10 + (byteAt(bytes, d) - '0');
    }
    return dispatchSs3(byteAt(bytes, i), parameter, i + 1);
}

// ---- Strings: OSC, DCS, SOS, PM, APC

// A string that ended at `end` without its terminator. With nothing in it, Esc P and Esc X
// were Alt+P and Alt+X.
Scan stringCutShort(std::string_view bytes, std::size_t end) {
    const unsigned char kind = byteAt(bytes, 1);
    if (end == 2 && (kind == 'P' || kind == 'X')) {
        return altKey(2, kind);
    }
    return drop(end);
}

// A string runs to ST (Esc \), or BEL for OSC. Its contents never matter, so only its
// introducer, its first byte and a trailing Esc are kept while it lasts: any length costs
// nothing. An Esc followed by anything but \ ends it and starts the next sequence, and so
// does a pause of `escapeTimeout` (on settling): a terminal sends a string in one burst, so
// a stray introducer (Alt+] or a cut reply) cannot swallow the keys typed after it.
Scan scanString(std::string_view bytes, bool force) {
    const bool osc = byteAt(bytes, 1) == ']';
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        const unsigned char c = byteAt(bytes, i);
        if (osc && c == bel) {
            return drop(i + 1);
        }
        if (c != esc) {
            continue;
        }
        if (i + 1 == bytes.size()) {
            break;
        }
        return byteAt(bytes, i + 1) == '\\' ? drop(i + 2) : stringCutShort(bytes, i);
    }
    if (!force) {
        return more(std::min<std::size_t>(bytes.size(), 3));
    }
    const bool escLast = bytes.size() > 2 && byteAt(bytes, bytes.size() - 1) == esc;
    return stringCutShort(bytes, escLast ? bytes.size() - 1 : bytes.size());
}

// ---- Esc

// Esc Esc: Alt with a key that has a sequence of its own (rxvt and Alacritty send Alt+F1 as
// Esc CSI 11~), else Alt+Esc, which has no code.
Scan scanAltPrefixed(std::string_view bytes, bool force) {
    if (bytes.size() == 2) {
        return force ? drop(2) : more(2);
    }
    const unsigned char c = byteAt(bytes, 2);
    if (c != '[' && c != 'O') {
        return drop(2);
    }
    const std::string_view inner = bytes.substr(1);
    Scan scan = c == '[' ? scanCsi(inner, force) : scanSs3(inner, force);
    if (scan.step == Step::report) {
        return charKey(1, esc); // an Esc typed just before the terminal's report
    }
    scan.length += 1;
    if (scan.step == Step::key && !scan.named.which) {
        return drop(scan.length); // Alt with a keypad key or with Alt+O
    }
    scan.named.mods |= altBit;
    return scan;
}

// Esc and a key: Alt with that key. Keys with no Alt code (Enter, Backspace, Esc, Tab,
// punctuation, characters beyond ASCII) are dropped together with the Esc, so Alt+Enter
// gives no Enter.
Scan scanAltKey(const KeyCharset& charset, std::string_view bytes, bool force) {
    const unsigned char c = byteAt(bytes, 1);
    if (c < 0x80) {
        return altKey(2, c);
    }
    const Scan typed = scanHigh(charset, bytes.substr(1), force);
    return typed.step == Step::more ? more(typed.length + 1) : drop(typed.length + 1);
}

// Whatever starts with Esc: a lone Esc, a sequence, or Alt with a key.
Scan scanEscape(const KeyCharset& charset, std::string_view bytes, bool force) {
    if (bytes.size() == 1) {
        return force ? charKey(1, esc) : more(1);
    }
    switch (byteAt(bytes, 1)) {
    case '[':
        return scanCsi(bytes, force);
    case 'O':
        return scanSs3(bytes, force);
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
        return scanString(bytes, force);
    case esc:
        return scanAltPrefixed(bytes, force);
    default:
        return scanAltKey(charset, bytes, force);
    }
}

// One key or one dropped sequence from the front of `bytes`, or `more` if the bytes so far
// could still become either. With `force` (the time ran out) it never answers `more`.
Scan scanFront(const KeyCharset& charset, std::string_view bytes, bool force) {
    const unsigned char c = byteAt(bytes, 0);
    if (c == esc) {
        return withCode(scanEscape(charset, bytes, force));
    }
    if (c >= 0x80) {
        return scanHigh(charset, bytes, force);
    }
    if (c == 0) {
        return drop(1);
    }
    return charKey(1, c == 127 ? 8 : c); // most terminals send 127 for Backspace
}

// Cuts an unfinished sequence to what still decides its outcome: its first `keep` bytes and
// a trailing Esc, which may begin a string's terminator.
void compact(std::string& pending, std::size_t keep) {
    if (pending.size() <= keep + 1) {
        return;
    }
    const bool escLast = static_cast<unsigned char>(pending.back()) == esc;
    pending.resize(keep);
    if (escLast) {
        pending.push_back(static_cast<char>(esc));
    }
}

// What drain does with an unfinished sequence at the end of `pending`.
enum class Unfinished {
    waits,   // kept for the bytes that may finish it
    settled, // its time ran out: it becomes a key, or is dropped
};

// Turns the front of `pending` into keys until only an unfinished sequence is left, and
// then that one as `unfinished` says.
void drain(KeyDecoder& decoder, Unfinished unfinished) {
    const bool force = unfinished == Unfinished::settled;
    std::size_t at = 0;
    while (at < decoder.pending.size()) {
        Scan scan = scanFront(decoder.charset, std::string_view(decoder.pending).substr(at), force);
        if (scan.step == Step::more) {
            decoder.pending.erase(0, at);
            compact(decoder.pending, scan.length);
            return;
        }
        if (scan.step == Step::key) {
            decoder.keys.push_back(std::move(scan.text));
        } else if (scan.step == Step::report) {
            decoder.reports.push_back(scan.report);
        }
        at += scan.length;
    }
    decoder.pending.clear();
}

// How long the unfinished sequence in `pending` waits for its next byte.
Millis settleTimeout(const KeyDecoder& decoder) {
    const std::string& pending = decoder.pending;
    const bool begunSequence =
        pending.size() >= 2 && byteAt(pending, 0) == esc &&
        (pending[1] == '[' || pending[1] == 'O' || byteAt(pending, 1) == esc);
    return begunSequence ? sequenceTimeout : escapeTimeout;
}

bool timedOut(const KeyDecoder& decoder, Millis now) {
    return now - decoder.lastByteAt >= settleTimeout(decoder);
}

} // namespace

void decoderFeed(KeyDecoder& decoder, std::string_view bytes, Millis now) {
    if (bytes.empty()) {
        return;
    }
    if (!decoder.pending.empty() && timedOut(decoder, now)) {
        drain(decoder, Unfinished::settled);
    }
    decoder.pending.append(bytes);
    decoder.lastByteAt = now;
    drain(decoder, Unfinished::waits);
}

DecodedKey decoderNext(KeyDecoder& decoder, Millis now) {
    if (decoder.keys.empty() && !decoder.pending.empty() && timedOut(decoder, now)) {
        drain(decoder, Unfinished::settled);
    }
    if (!decoder.keys.empty()) {
        DecodedKey next{KeyStatus::key, std::move(decoder.keys.front()), 0};
        decoder.keys.pop_front();
        return next;
    }
    if (decoder.pending.empty()) {
        return {};
    }
    return {KeyStatus::pending, {}, decoder.lastByteAt + settleTimeout(decoder) - now};
}

std::optional<CursorReport> decoderNextReport(KeyDecoder& decoder) {
    if (decoder.reports.empty()) {
        return std::nullopt;
    }
    const CursorReport report = decoder.reports.front();
    decoder.reports.pop_front();
    return report;
}
