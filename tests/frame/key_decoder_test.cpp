#include "frame/key_decoder.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

// How long the decoder waits before it settles what it has: 20 ms after a lone Esc,
// 250 ms once a sequence has got beyond its Esc (a key split on a slow link).
constexpr Millis loneEscMs = 20;
constexpr Millis sequenceMs = 250;

const std::string csi = "\x1b[";
const std::string ss3 = "\x1bO";

std::string ext(int code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

std::string chr(int code) {
    return std::string(1, static_cast<char>(code));
}

// Shows key texts readably in failure messages.
std::string show(const Keys& keys) {
    std::string text;
    for (const std::string& key : keys) {
        text += key.size() == 2 ? "ext" + std::to_string(static_cast<unsigned char>(key[1]))
                                : std::to_string(static_cast<unsigned char>(key[0]));
        text += ' ';
    }
    return text;
}

std::string showBytes(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1b) {
            text += "ESC ";
        } else if (byte > 0x20 && byte < 0x7f) {
            text += c;
        } else {
            constexpr char digits[] = "0123456789abcdef";
            text += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
        }
    }
    return text;
}

// The next key's text; empty when there is none yet.
std::string nextKey(KeyDecoder& decoder, Millis now) {
    return decoderNext(decoder, now).key;
}

// When to ask again while a sequence is pending; -1 when nothing is pending, 0 when a key
// is ready now.
Millis askAgainIn(KeyDecoder decoder, Millis now) {
    const DecodedKey next = decoderNext(decoder, now);
    switch (next.status) {
    case KeyStatus::key:
        return 0;
    case KeyStatus::pending:
        return next.askAgainIn;
    case KeyStatus::none:
        break;
    }
    return -1;
}

void takeKeys(KeyDecoder& decoder, Millis now, Keys& keys) {
    for (std::string key = nextKey(decoder, now); !key.empty(); key = nextKey(decoder, now)) {
        keys.push_back(key);
    }
}

// The keys of `bytes` fed in one piece, after the decoder has settled.
Keys decode(const std::string& bytes, const KeyCharset& charset = {}) {
    KeyDecoder decoder;
    decoder.charset = charset;
    Keys keys;
    decoderFeed(decoder, bytes, 1000);
    takeKeys(decoder, 1000, keys);
    takeKeys(decoder, 1000 + sequenceMs, keys);
    return keys;
}

// The same, one byte per feed, each just inside the timeout after the one before.
Keys decodeByteByByte(const std::string& bytes, const KeyCharset& charset = {}) {
    KeyDecoder decoder;
    decoder.charset = charset;
    Keys keys;
    Millis now = 1000;
    for (const char c : bytes) {
        decoderFeed(decoder, std::string(1, c), now);
        takeKeys(decoder, now, keys);
        now += loneEscMs - 1;
    }
    takeKeys(decoder, now + sequenceMs, keys);
    return keys;
}

struct Row {
    std::string bytes;
    Keys keys;
};

void expectRows(const std::vector<Row>& rows, const KeyCharset& charset = {}) {
    for (const Row& row : rows) {
        EXPECT_EQ(show(decode(row.bytes, charset)), show(row.keys)) << showBytes(row.bytes);
        EXPECT_EQ(show(decodeByteByByte(row.bytes, charset)), show(row.keys))
            << showBytes(row.bytes) << " split into single bytes";
    }
}

// The codes of a key with no modifier, Shift, Ctrl and Alt; 0: no code.
struct Codes {
    int plain, shift, ctrl, alt;
};

// F1 to F12.
constexpr Codes functionKeyCodes[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
};

// A named key (a function or editing key): the forms terminals send for it, and its codes.
struct NamedKeyForms {
    std::vector<std::string> plain;
    std::vector<std::string> modified; // '#' stands for the xterm modifier parameter
    Codes codes;
};

std::vector<NamedKeyForms> namedKeyTable() {
    std::vector<NamedKeyForms> table;
    const char* const numbers[] = {"11", "12", "13", "14", "15", "17",
                                   "18", "19", "20", "21", "23", "24"};
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string n = numbers[i];
        NamedKeyForms key{{csi + n + "~"}, {csi + n + ";#~"}, functionKeyCodes[i]};
        if (i < 4) {
            const char final = static_cast<char>('P' + i);
            key.plain.push_back(ss3 + final);
            key.modified.push_back(csi + "1;#" + final);
            key.modified.push_back(ss3 + "#" + final); // Konsole
        }
        if (i < 5) {
            key.plain.push_back(csi + "[" + static_cast<char>('A' + i)); // Linux console
        }
        table.push_back(key);
    }
    auto cursorKey = [](char final, Codes codes) {
        return NamedKeyForms{{csi + final, ss3 + final}, {csi + "1;#" + final}, codes};
    };
    table.push_back(cursorKey('A', {72, 0, 0, 0}));
    table.push_back(cursorKey('B', {80, 0, 0, 0}));
    table.push_back(cursorKey('C', {77, 0, 116, 0}));
    table.push_back(cursorKey('D', {75, 0, 115, 0}));
    auto editingKey = [](const std::string& n, Codes codes) {
        return NamedKeyForms{{csi + n + "~"}, {csi + n + ";#~"}, codes};
    };
    table.push_back(editingKey("2", {82, 0, 0, 0}));
    table.push_back(editingKey("3", {83, 0, 0, 0}));
    table.push_back(editingKey("5", {73, 0, 132, 0}));
    table.push_back(editingKey("6", {81, 0, 118, 0}));
    for (const auto& [final, numbers2, codes] :
         {std::tuple{'H', std::string("17"), Codes{71, 0, 119, 0}},
          std::tuple{'F', std::string("48"), Codes{79, 0, 117, 0}}}) {
        NamedKeyForms key = cursorKey(final, codes);
        for (const char n : numbers2) {
            key.plain.push_back(csi + n + "~");
            key.modified.push_back(csi + n + ";#~");
        }
        table.push_back(key);
    }
    table.push_back({{csi + "Z"}, {csi + "1;#Z"}, {15, 0, 0, 0}});
    return table;
}

Keys codeKeys(int code) {
    return code == 0 ? Keys{} : Keys{ext(code)};
}

std::string withModifier(std::string form, int parameter) {
    form.replace(form.find('#'), 1, std::to_string(parameter));
    return form;
}

TEST(KeyDecoder, FunctionAndEditingKeysInEveryForm) {
    std::vector<Row> rows;
    for (const NamedKeyForms& key : namedKeyTable()) {
        for (const std::string& form : key.plain) {
            rows.push_back({form, {ext(key.codes.plain)}});
            rows.push_back({"\x1b" + form, codeKeys(key.codes.alt)}); // Alt as an Esc prefix
        }
        for (const std::string& form : key.modified) {
            rows.push_back({withModifier(form, 1), {ext(key.codes.plain)}});
            rows.push_back({withModifier(form, 2), codeKeys(key.codes.shift)});
            rows.push_back({withModifier(form, 3), codeKeys(key.codes.alt)});
            rows.push_back({withModifier(form, 5), codeKeys(key.codes.ctrl)});
            for (const int noCode : {4, 6, 7, 8, 9, 13}) {
                rows.push_back({withModifier(form, noCode), {}});
            }
        }
    }
    expectRows(rows);
}

TEST(KeyDecoder, RxvtModifierSuffixes) {
    std::vector<Row> rows;
    for (const NamedKeyForms& key : namedKeyTable()) {
        for (const std::string& form : key.plain) {
            if (form.back() != '~' || form[2] == '[') {
                continue;
            }
            const std::string stem = form.substr(0, form.size() - 1);
            rows.push_back({stem + "$", codeKeys(key.codes.shift)});
            rows.push_back({stem + "^", codeKeys(key.codes.ctrl)});
            rows.push_back({stem + "@", {}});
        }
    }
    rows.push_back({ss3 + "d", {ext(115)}});
    rows.push_back({ss3 + "c", {ext(116)}});
    rows.push_back({ss3 + "a", {}});
    rows.push_back({ss3 + "b", {}});
    rows.push_back({csi + "a", {}}); // Shift+Up
    expectRows(rows);
}

// A final letter names its key only in the forms terminals send: Z (Shift+Tab) only after
// CSI; rxvt's Ctrl arrows a to d only after SS3 and without a modifier parameter; after CSI,
// no number but 1 before the modifier.
TEST(KeyDecoder, FinalLettersNameKeysOnlyInTheirOwnForms) {
    expectRows({
        {ss3 + "Z", {}},
        {csi + "c", {}}, // rxvt's Shift+Right, which has no code
        {csi + "d", {}},
        {ss3 + "5d", {}},
        {ss3 + "1c", {}},
        {csi + "2C", {}},
        {csi + "5;5D", {}},
    });
}

TEST(KeyDecoder, AltWithLettersDigitsMinusAndEquals) {
    // The letter keys' scan codes, row by row of the PC keyboard; the digit row's own.
    const std::pair<char, int> altCodes[] = {
        {'q', 16},  {'w', 17},  {'e', 18},  {'r', 19},  {'t', 20},  {'y', 21},  {'u', 22},
        {'i', 23},  {'o', 24},  {'p', 25},  {'a', 30},  {'s', 31},  {'d', 32},  {'f', 33},
        {'g', 34},  {'h', 35},  {'j', 36},  {'k', 37},  {'l', 38},  {'z', 44},  {'x', 45},
        {'c', 46},  {'v', 47},  {'b', 48},  {'n', 49},  {'m', 50},  {'1', 120}, {'2', 121},
        {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125}, {'7', 126}, {'8', 127}, {'9', 128},
        {'0', 129}, {'-', 130}, {'=', 131},
    };
    std::vector<Row> rows;
    for (const auto& [key, code] : altCodes) {
        rows.push_back({"\x1b" + std::string(1, key), {ext(code)}});
        if (key >= 'a') {
            rows.push_back({"\x1b" + std::string(1, static_cast<char>(key - 32)), {ext(code)}});
        }
    }
    // Esc O, Esc P and Esc X also start sequences: alone they are Alt+O, Alt+P and Alt+X.
    rows.push_back({"\x1bO", {ext(24)}});
    rows.push_back({"\x1bP", {ext(25)}});
    rows.push_back({"\x1bX", {ext(45)}});
    rows.push_back({"\x1bO\r", {ext(24), chr(13)}});
    rows.push_back({"\x1bP\x1bx", {ext(25), ext(45)}});
    expectRows(rows);
}

TEST(KeyDecoder, OrdinaryBytes) {
    std::vector<Row> rows;
    for (int code = 1; code < 128; ++code) {
        if (code != 27) {
            rows.push_back({chr(code), {chr(code == 127 ? 8 : code)}});
        }
    }
    rows.push_back({std::string(1, '\0'), {}});
    rows.push_back({std::string("\r\0", 2), {chr(13)}}); // Enter as telnet sends it
    rows.push_back({"ab\x1b[Ac", {"a", "b", ext(72), "c"}});
    // The application keypad, in which GNU screen puts the terminal.
    rows.push_back({ss3 + "p" + ss3 + "y" + ss3 + "M" + ss3 + "k", {"0", "9", chr(13), "+"}});
    expectRows(rows);
}

TEST(KeyDecoder, Utf8Input) {
    expectRows({
        {"\xc3\xa9", {chr(130)}},     // é
        {"\xc3\x87", {chr(128)}},     // Ç
        {"\xe2\x95\x94", {chr(201)}}, // ╔
        {"\xc2\xa0", {chr(255)}},     // no-break space
        {"\xe2\x96\xa0x", {chr(254), "x"}},
        {"\xf0\x9f\x98\x80x", {"x"}}, // not in code page 437
        {"\xe2\x82\xacx", {"x"}},     // € neither
        {"\xc3x", {"x"}},             // cut short
        {"\xe2\x95x", {"x"}},
        {"\xc3\xc3\xa9", {chr(130)}}, // a lead byte restarts
        {"\x80\xbfx", {"x"}},         // stray continuation bytes
        {"\xc0\xafx", {"x"}},         // overlong '/'
        {"\xe0\x80\xafx", {"x"}},     // overlong '/'
        {"\xed\xa0\x80x", {"x"}},     // surrogate
        {"\xf4\x90\x80\x80x", {"x"}}, // beyond U+10FFFF
        {"\xfe\xffx", {"x"}},
        {"\x1b\xc3\xa9x", {"x"}}, // Alt+é has no code
        {"\xc3", {}},
    });
}

// A charset of one byte a character, with two- and three-byte characters besides, as the
// console builds them from the locale: é is 0xE9 in it.
KeyCharset legacyCharset() {
    KeyCharset charset;
    charset.utf8 = false;
    charset.high[0xE9 - 0x80].code = 130;
    charset.high[0xB0 - 0x80].length = 2;
    charset.high[0x8F - 0x80].length = 3;
    return charset;
}

TEST(KeyDecoder, TypedBytesInAnotherCharset) {
    expectRows(
        {
            {"\xe9", {chr(130)}},
            {"\x9dx", {"x"}},     // no key: a C1 control there
            {"\xc3\xa9x", {"x"}}, // no UTF-8 either
            {"\xb0\xa1x", {"x"}}, // a two-byte character, dropped whole
            {"\xb0"
             "Ax",
             {"x"}},                  // its second byte may be ASCII
            {"\x8f\xa1\xa2x", {"x"}}, // three bytes
            {"\xb0\r", {chr(13)}},    // a control cuts it short and is read
            {"\x8f\xa1\x1b[A", {ext(72)}},
            {"\x1b\xe9x", {"x"}}, // Alt+é has no code
            {"\x1b\xb0\xa1x", {"x"}},
            {"\xb0", {}},
        },
        legacyCharset());
}

struct Decoded {
    Keys keys;
    std::vector<std::pair<int, int>> reports;
};

Decoded decodeWithReports(const std::string& bytes, std::size_t piece) {
    KeyDecoder decoder;
    Decoded decoded;
    Millis now = 1000;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        decoderFeed(decoder, bytes.substr(at, piece), now);
        takeKeys(decoder, now, decoded.keys);
        now += escapeTimeout - 1;
    }
    takeKeys(decoder, now + sequenceTimeout, decoded.keys);
    while (const std::optional<CursorReport> report = decoderNextReport(decoder)) {
        decoded.reports.emplace_back(report->row, report->column);
    }
    return decoded;
}

// A terminal's cursor position report from row 2 on is handed out apart from the keys, and
// no key typed around it is lost; on row 1 the same form is F3 with modifiers, as before.
TEST(KeyDecoder, CursorReportsAreNoKeys) {
    using Reports = std::vector<std::pair<int, int>>;
    const std::tuple<std::string, Keys, Reports> cases[] = {
        {"\x1b[2;3R", {}, {{2, 3}}},
        {"\x1b[25;80R", {}, {{25, 80}}},
        {"\x1b[2R", {}, {{2, 1}}},
        {"1\x1b[2;2R2", {"1", "2"}, {{2, 2}}},
        {"\x1b\x1b[2;3R5", {"\x1b", "5"}, {{2, 3}}}, // an Esc typed just before it
        {"\x1b[2;3R\x1b[2;2R", {}, {{2, 3}, {2, 2}}},
        {"\x1b[A\x1b[2;3R\x1b[B", {ext(72), ext(80)}, {{2, 3}}},
        {"\x1b[1;2R", {ext(86)}, {}},
        {"\x1b[1;5R", {ext(96)}, {}},
        {"\x1b[R", {ext(61)}, {}},
    };
    for (const auto& [bytes, keys, reports] : cases) {
        for (const std::size_t piece : {bytes.size(), std::size_t{1}}) {
            const Decoded decoded = decodeWithReports(bytes, piece);
            EXPECT_EQ(show(decoded.keys), show(keys))
                << showBytes(bytes) << " in pieces of " << piece;
            EXPECT_EQ(decoded.reports, reports) << showBytes(bytes) << " in pieces of " << piece;
        }
    }
}

// Each of these must vanish whole, with nothing lost around it.
TEST(KeyDecoder, SequencesWithoutCodeLeakNothing) {
    const std::string rows[] = {
        csi + "1;5A",
        csi + "1;5B", // Ctrl+Up, Ctrl+Down
        "\x1b\r",
        "\x1b\x1b",
        "\x1b\x7f",
        "\x1b\b",
        "\x1b\t",
        "\x1b ",
        "\x1b;",
        "\x1b\x1b[A",
        "\x1b\x1bOA", // Alt+Up as rxvt and tmux send it
        "\x1b\x1b[Z", // Alt+Shift+Tab
        csi + "M !!",
        csi + "M\xff\xff\xff",
        csi + "<0;10;20M",
        csi + "<0;10;20m",
        csi + "I",
        csi + "O",
        csi + "200~",
        csi + "201~",
        csi + "E",
        ss3 + "E",
        csi + "99~",
        csi + "25~",
        csi + "1;6P",
        csi + "1;5Z",
        csi + "2;5A",
        csi + "?1;2c",
        csi + "12;40R",
        csi + "105;6u",
        csi + "27;5;13~",
        csi + "1:5A",
        csi + "1;5 A",
        csi + "[Z",
        ss3 + "2~",
        csi + std::string(1000, '1') + "~",
        csi + std::string(2000, ';') + "A",
        "\x1b]0;a title\a",
        "\x1b]11;rgb:0000/0000/0000\x1b\\",
        "\x1b]" + std::string(5000, 'x') + "\a",
        "\x1bP1$r0m\x1b\\",
        "\x1bP\x1b\\",
        "\x1b_Gi=1;OK\x1b\\",
        "\x1b^note\x1b\\",
        "\x1bXstart of string\x1b\\",
        "\x1bP" + std::string(5000, '\a') + "\x1b\\",
    };
    for (const std::string& bytes : rows) {
        const std::string framed = "a" + bytes + "b";
        EXPECT_EQ(show(decode(framed)), show({"a", "b"})) << showBytes(bytes);
        EXPECT_EQ(show(decodeByteByByte(framed)), show({"a", "b"})) << showBytes(bytes) << " split";
    }
}

// A byte that cannot belong to the sequence before it ends that sequence and is read on its
// own, so a key typed after a cut sequence survives.
TEST(KeyDecoder, BrokenSequencesLetTheNextKeyThrough) {
    expectRows({
        {csi + "1;\r", {chr(13)}},
        {csi + "1\x1b[A", {ext(72)}},
        {csi + "\x03", {chr(3)}},
        {csi + "12\xc3\xa9", {chr(130)}},
        {ss3 + "2\r", {chr(13)}},
        {"\x1b]0;ti\x1b[A", {ext(72)}}, // an Esc ends the string and starts the next key
        {"\x1bPdata\x1b\x1bOP", {ext(104)}},
        {"\x1b]" + std::string(300, 'x') + "\x1bq", {ext(16)}},
        {csi + "[\r", {chr(13)}},
    });
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder decoder;
    EXPECT_EQ(askAgainIn(decoder, 100), -1);
    decoderFeed(decoder, "\x1b", 100);
    EXPECT_EQ(nextKey(decoder, 100), "");
    EXPECT_EQ(askAgainIn(decoder, 100), loneEscMs);
    EXPECT_EQ(nextKey(decoder, 100 + loneEscMs - 1), "");
    EXPECT_EQ(askAgainIn(decoder, 100 + loneEscMs - 1), 1);
    EXPECT_EQ(askAgainIn(decoder, 100 + loneEscMs + 5), 0);
    EXPECT_EQ(nextKey(decoder, 100 + loneEscMs), "\x1b");
    EXPECT_EQ(askAgainIn(decoder, 100 + loneEscMs), -1);
    EXPECT_EQ(nextKey(decoder, 200), "");
}

TEST(KeyDecoder, EveryByteRestartsTheTimer) {
    KeyDecoder decoder;
    // Each byte comes just inside the wait that the one before it started.
    const Millis bracketAt = 100 + loneEscMs - 1;
    const Millis digitAt = bracketAt + sequenceMs - 1;
    const Millis restAt = digitAt + sequenceMs - 1;
    decoderFeed(decoder, "\x1b", 100);
    decoderFeed(decoder, "[", bracketAt);
    decoderFeed(decoder, "1", digitAt);
    EXPECT_EQ(nextKey(decoder, restAt), "");
    EXPECT_EQ(askAgainIn(decoder, restAt), 1);
    decoderFeed(decoder, "5~", restAt);
    EXPECT_EQ(nextKey(decoder, restAt), ext(63));
}

// Over a slow link the bytes of one key come apart. A sequence begun waits 250 ms for its
// end; a lone Esc still settles after 20.
TEST(KeyDecoder, SequencesCutOnASlowLinkWaitLonger) {
    struct Case {
        std::string first;
        std::string rest;
        Millis gap;
        Keys keys;
    };
    const Case cases[] = {
        {"\x1b[2", "4~", 100, {ext(134)}},             // F12
        {"\x1b[", "A", 100, {ext(72)}},                // Up
        {"\x1bO", "P", sequenceMs - 1, {ext(59)}},     // F1
        {"\x1b\x1b[", "A", 100, {}},                   // Alt+Up: no code, and no letters either
        {"\x1b[2", "4~", sequenceMs, {"4", "~"}},      // too late: the start is dropped
        {"\x1b", "[A", loneEscMs, {"\x1b", "[", "A"}}, // Esc alone, then two keys
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        Keys keys;
        decoderFeed(decoder, c.first, 1000);
        takeKeys(decoder, 1000 + c.gap, keys);
        decoderFeed(decoder, c.rest, 1000 + c.gap);
        takeKeys(decoder, 1000 + c.gap + sequenceMs, keys);
        EXPECT_EQ(show(keys), show(c.keys)) << showBytes(c.first) << " then " << c.gap << " ms";
    }
}

TEST(KeyDecoder, BytesAfterThePauseStartAfresh) {
    KeyDecoder decoder;
    Keys keys;
    decoderFeed(decoder, "\x1b", 100);
    decoderFeed(decoder, "[A", 100 + loneEscMs); // nobody asked for a key in between
    takeKeys(decoder, 100 + loneEscMs, keys);
    EXPECT_EQ(show(keys), show({"\x1b", "[", "A"}));

    keys.clear();
    decoderFeed(decoder, "\x1b[1;", 200);
    takeKeys(decoder, 200 + sequenceMs, keys);
    decoderFeed(decoder, "5A", 300 + sequenceMs);
    takeKeys(decoder, 300 + sequenceMs, keys);
    EXPECT_EQ(show(keys), show({"5", "A"})) << "a cut sequence is dropped on the timeout";

    keys.clear();
    decoderFeed(decoder, "\x1b]0;a title that never ends", 1000);
    takeKeys(decoder, 1000 + loneEscMs, keys);
    decoderFeed(decoder, "yes\r", 1100);
    takeKeys(decoder, 1100, keys);
    EXPECT_EQ(show(keys), show({"y", "e", "s", chr(13)})) << "a pause ends a string";
}

TEST(KeyDecoder, WaitingKeysComeOutOnePerCallWithoutWaiting) {
    KeyDecoder decoder;
    decoderFeed(decoder, "x\x1b[B\x1b", 100);
    EXPECT_EQ(askAgainIn(decoder, 100), 0);
    EXPECT_EQ(nextKey(decoder, 100), "x");
    EXPECT_EQ(nextKey(decoder, 100), ext(80));
    EXPECT_EQ(nextKey(decoder, 100), "");
    EXPECT_EQ(askAgainIn(decoder, 105), loneEscMs - 5);
}

TEST(KeyDecoder, EndlessSequencesKeepPendingSmall) {
    struct Case {
        std::string start;
        char filler;
        std::string end;
    };
    const Case cases[] = {
        {"\x1b]", 'x', "\a"}, {"\x1bP", 'x', "\x1b\\"}, {"\x1b_", '\a', "\x1b\\"},
        {"\x1b[", '9', "~"},  {"\x1b\x1b[", ';', "A"},  {"\x1bX", 'x', "\x1b\\"},
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        Keys keys;
        decoderFeed(decoder, "a" + c.start, 0);
        for (int i = 0; i < 1000; ++i) {
            decoderFeed(decoder, std::string(97, c.filler), 0);
            ASSERT_LE(decoder.pending.size(), decoderPendingLimit) << showBytes(c.start);
        }
        for (const char e : c.end) {
            decoderFeed(decoder, std::string(1, e), 0); // a trailing Esc waits for its backslash
        }
        decoderFeed(decoder, "b", 0);
        takeKeys(decoder, loneEscMs, keys);
        EXPECT_EQ(show(keys), show({"a", "b"})) << showBytes(c.start);
    }
}

// The bytes libvterm sends for a key, in the modes `setup` (bytes fed to it) selects.
struct VtermKeyboard {
    VTerm* vt = vterm_new(25, 80);
    explicit VtermKeyboard(const std::string& setup) {
        vterm_set_utf8(vt, 1);
        vterm_state_reset(vterm_obtain_state(vt), 1); // the keyboard reads the modes from it
        vterm_input_write(vt, setup.data(), setup.size());
        read();
    }
    ~VtermKeyboard() { vterm_free(vt); }
    VtermKeyboard(const VtermKeyboard&) = delete;
    VtermKeyboard& operator=(const VtermKeyboard&) = delete;
    std::string read() {
        char buffer[64];
        const std::size_t length = vterm_output_read(vt, buffer, sizeof buffer);
        return std::string(buffer, length);
    }
    std::string key(VTermKey key, int mods) {
        vterm_keyboard_key(vt, key, static_cast<VTermModifier>(mods));
        return read();
    }
    std::string unichar(char32_t c, int mods) {
        vterm_keyboard_unichar(vt, c, static_cast<VTermModifier>(mods));
        return read();
    }
};

TEST(KeyDecoder, KeysAsAnEmulatorSendsThem) {
    struct Key {
        VTermKey key;
        Codes codes;
    };
    std::vector<Key> keys = {
        {VTERM_KEY_UP, {72, 0, 0, 0}},       {VTERM_KEY_DOWN, {80, 0, 0, 0}},
        {VTERM_KEY_LEFT, {75, 0, 115, 0}},   {VTERM_KEY_RIGHT, {77, 0, 116, 0}},
        {VTERM_KEY_HOME, {71, 0, 119, 0}},   {VTERM_KEY_END, {79, 0, 117, 0}},
        {VTERM_KEY_PAGEUP, {73, 0, 132, 0}}, {VTERM_KEY_PAGEDOWN, {81, 0, 118, 0}},
        {VTERM_KEY_INS, {82, 0, 0, 0}},      {VTERM_KEY_DEL, {83, 0, 0, 0}},
    };
    for (int n = 1; n <= 12; ++n) {
        keys.push_back({static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)),
                        functionKeyCodes[static_cast<std::size_t>(n - 1)]});
    }
    for (const std::string setup : {"", "\x1b[?1h\x1b="}) { // normal, application modes
        VtermKeyboard keyboard(setup);
        for (const Key& key : keys) {
            const std::pair<int, int> variants[] = {{VTERM_MOD_NONE, key.codes.plain},
                                                    {VTERM_MOD_SHIFT, key.codes.shift},
                                                    {VTERM_MOD_CTRL, key.codes.ctrl},
                                                    {VTERM_MOD_ALT, key.codes.alt},
                                                    {VTERM_MOD_CTRL | VTERM_MOD_SHIFT, 0}};
            for (const auto& [mods, code] : variants) {
                const std::string bytes = keyboard.key(key.key, mods);
                EXPECT_EQ(show(decode(bytes)), show(codeKeys(code))) << showBytes(bytes);
            }
        }
        const std::pair<std::string, Keys> others[] = {
            {keyboard.key(VTERM_KEY_TAB, VTERM_MOD_SHIFT), {ext(15)}},
            {keyboard.key(VTERM_KEY_BACKSPACE, VTERM_MOD_NONE), {chr(8)}},
            {keyboard.key(VTERM_KEY_ENTER, VTERM_MOD_NONE), {chr(13)}},
            {keyboard.key(VTERM_KEY_ESCAPE, VTERM_MOD_NONE), {chr(27)}},
            {keyboard.key(VTERM_KEY_ENTER, VTERM_MOD_ALT), {}},
            {keyboard.key(VTERM_KEY_BACKSPACE, VTERM_MOD_ALT), {}},
            {keyboard.key(VTERM_KEY_KP_7, VTERM_MOD_NONE), {"7"}},
            {keyboard.unichar('c', VTERM_MOD_CTRL), {chr(3)}},
            {keyboard.unichar('q', VTERM_MOD_ALT), {ext(16)}},
            {keyboard.unichar('M', VTERM_MOD_ALT), {ext(50)}},
            {keyboard.unichar('=', VTERM_MOD_ALT), {ext(131)}},
            {keyboard.unichar(U'\u00e9', VTERM_MOD_NONE), {chr(130)}},
            {keyboard.unichar(U'\u2554', VTERM_MOD_NONE), {chr(201)}},
        };
        for (const auto& [bytes, expected] : others) {
            EXPECT_EQ(show(decode(bytes)), show(expected)) << showBytes(bytes);
        }
        if (!setup.empty()) { // libvterm's keypad Enter is a line feed outside application mode
            const std::string bytes = keyboard.key(VTERM_KEY_KP_ENTER, VTERM_MOD_NONE);
            EXPECT_EQ(show(decode(bytes)), show({chr(13)})) << showBytes(bytes);
        }
    }
}

} // namespace
