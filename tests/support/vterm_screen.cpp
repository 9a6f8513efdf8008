/*
 * Runs terminal bytes through libvterm and reads its grid back as rows of text, foreground and
 * background that tests can compare. Bytes enter through feed(), which converts Latin-1 input,
 * wraps erasing sequences where asked, and hands the result to libvterm through write(); screen()
 * then reads the cells. expectedScreen() builds the same kind of ScreenShot from a model and
 * parseScreen() from fixture text, so sameScreen() can set one against another. Between reads,
 * libvterm's callbacks keep the cursor's visibility and the bell count in the Emulator.
 */
#include "support/vterm_screen.h"

#include "frame/cp437.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vterm.h>

namespace {

// ANSI palette index 0-7 to PC colour; the same swap both ways (blue 1 and red 4,
// cyan 3 and brown 6).
constexpr std::array<int, 8> pcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The mask keeps `n` within the sixteen digits, so 17 gives '1'.
constexpr char hexDigit(int n) {
    return "0123456789ABCDEF"[n & 15];
}

// `user` is the Emulator that the constructor registered. The result 1 accepts the property:
// libvterm does not store a change that its callback answers with 0.
int onTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
        static_cast<Emulator*>(user)->cursorVisible = value->boolean != 0;
    }
    return 1;
}

int onBell(void* user) {
    ++static_cast<Emulator*>(user)->bells;
    return 1;
}

VTermScreenCallbacks screenCallbacks() {
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = onTermProp;
    callbacks.bell = onBell;
    return callbacks;
}

// libvterm keeps the pointer to this table, not a copy, so it must outlive the terminals that use
// it and cannot be a local of the constructor.
const VTermScreenCallbacks callbacks = screenCallbacks();

// The caller says whether the colour is the default, since libvterm has separate tests for
// foreground and background. That answer comes first because a default colour also carries an
// ordinary RGB or indexed value.
char colourChar(const VTermColor& colour, bool isDefault) {
    if (isDefault) {
        return '?';
    }
    if (!VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15) {
        return '*';
    }
    // The low three bits choose the hue and bit 3 the bright half, which the swap leaves alone:
    // palette index 12 gives pcColour[4] + 8 = 9, so '9'.
    const int index = colour.indexed.idx;
    return hexDigit(pcColour[static_cast<std::size_t>(index & 7)] + (index & 8));
}

bool hasAttributes(const VTermScreenCellAttrs& a) {
    return a.bold || a.underline || a.italic || a.blink || a.reverse || a.strike;
}

bool isBlankCode(unsigned char code) {
    return code == 0 || code == ' ';
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each code point counts as
// one cell: "│ " is four bytes but two cells.
std::size_t cellCount(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string blankRows(int columns, char fill) {
    return std::string(static_cast<std::size_t>(columns), fill);
}

// Pads by cells, not bytes, so rows with line characters get the right width. A line that is
// already longer is kept whole.
std::string padded(std::string_view line, std::size_t cells) {
    std::string result(line);
    const std::size_t have = cellCount(line);
    if (have < cells) {
        result.append(cells - have, ' ');
    }
    return result;
}

// The part of a fixture line between its bars.
std::string_view barred(std::string_view line) {
    // Needs a line that is not empty; parseScreen() passes only lines that begin with the bar.
    line.remove_prefix(1);
    if (!line.empty() && line.back() == '|') {
        line.remove_suffix(1);
    }
    return line;
}

void appendDifference(std::string& message, std::size_t row, const char* what,
                      const std::string& expected, const std::string& actual) {
    message += "row " + std::to_string(row + 1) + " " + what + ":\n";
    message += "  expected |" + expected + "|\n";
    message += "  actual   |" + actual + "|\n";
}

} // namespace

Emulator::Emulator(int rows_, int columns_, Encoding encoding_, Erase erase_)
    : rows(rows_), columns(columns_), encoding(encoding_), erase(erase_) {
    // The order matters: the reset chooses the character sets by the UTF-8 setting and reports the
    // first cursor visibility through the callbacks, so both have to be in place before it.
    vt = vterm_new(rows, columns);
    if (vt == nullptr) {
        std::abort();
    }
    vterm_set_utf8(vt, 1);
    VTermScreen* vscreen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(vscreen, &callbacks, this);
    vterm_screen_reset(vscreen, 1);
}

Emulator::~Emulator() {
    // This also frees the screen and state layers, which belong to the terminal and are not freed
    // separately.
    vterm_free(vt);
}

// Holds nothing over between calls, so input may be split at any byte. For example 0x9B becomes
// ESC and 0x5B, which is "ESC [", and 0xE9 becomes the two bytes C3 A9.
std::string latin1AsUtf8(std::string_view bytes) {
    std::string converted;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xA0) { // C1: the same as ESC and a byte 0x40 lower
            converted += '\x1b';
            converted += static_cast<char>(byte - 0x40);
        } else {
            appendUtf8(converted, byte);
        }
    }
    return converted;
}

void Emulator::feed(std::string_view bytes) {
    // The conversion comes first so that a control sequence begun with the single byte 0x9B
    // already reads "ESC [" when writeErasingInDefault() looks for it.
    const std::string converted =
        encoding == Encoding::latin1 ? latin1AsUtf8(bytes) : std::string(bytes);
    if (erase == Erase::inDefaultColour) {
        writeErasingInDefault(converted);
    } else {
        write(converted);
    }
}

void Emulator::write(std::string_view bytes) {
    // The view is empty when, for instance, two erasing sequences follow each other with nothing
    // between.
    if (!bytes.empty()) {
        vterm_input_write(vt, bytes.data(), bytes.size());
    }
}

namespace {

// The SGR that sets the background back to `colour`.
std::string backgroundSgr(const VTermColor& colour) {
    // The default has to be tested first: it is a flag beside the RGB or indexed kind, and the
    // later branches would turn it into a fixed colour.
    if (VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return "\x1b[49m";
    }
    if (VTERM_COLOR_IS_RGB(&colour)) {
        return "\x1b[48;2;" + std::to_string(colour.rgb.red) + ";" +
               std::to_string(colour.rgb.green) + ";" + std::to_string(colour.rgb.blue) + "m";
    }
    return "\x1b[48;5;" + std::to_string(colour.indexed.idx) + "m";
}

// The final bytes of the control sequences that blank cells.
constexpr std::string_view erasingFinals = "JKX@PLMST";

} // namespace

// Scans for whatever erases and passes the rest on unchanged. `written` marks how much of `all`
// libvterm already has and `i` how far the scan has got, so each byte goes out once and in order.
void Emulator::writeErasingInDefault(std::string_view bytes) {
    std::string all = unfinished + std::string(bytes);
    unfinished.clear();
    VTermState* state = vterm_obtain_state(vt);
    // Writes what comes before `from`, then `length` bytes from it in the default background.
    std::size_t written = 0;
    auto eraseInDefault = [&](std::size_t from, std::size_t length) {
        write(std::string_view(all).substr(written, from - written));
        VTermValue background{};
        // Read only after the bytes before `from` have gone in, since they may themselves change
        // the background that has to be put back.
        vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &background);
        // With background 4 set, "ESC [2J" goes out as "ESC [49m", "ESC [2J", "ESC [48;5;4m", so
        // the text after it keeps its colour.
        write("\x1b[49m" + all.substr(from, length) + backgroundSgr(background.color));
        written = from + length;
    };
    std::size_t i = 0;
    while (i < all.size()) {
        const char c = all[i];
        if (c == '\n' || c == '\v' || c == '\f') {
            // The cursor's row is known only once everything before the line feed has been
            // written. If it is not on the last row, the line feed stays pending and goes out with
            // a later write.
            write(std::string_view(all).substr(written, i - written));
            written = i;
            VTermPos cursor{};
            vterm_state_get_cursorpos(state, &cursor);
            if (cursor.row == rows - 1) { // a line feed that scrolls
                eraseInDefault(i, 1);
            }
            ++i;
            continue;
        }
        if (c != '\x1b' || i + 1 >= all.size() || all[i + 1] != '[') {
            // A lone ESC at the end is held too; with any other byte after it than '[' the scan
            // simply moves on.
            if (c == '\x1b' && i + 1 >= all.size()) {
                break; // the rest may make a CSI
            }
            ++i;
            continue;
        }
        std::size_t end = i + 2; // past the parameters and intermediates
        // Parameter bytes are 0x30 to 0x3F and intermediates 0x20 to 0x2F; the first byte outside
        // both is taken as the final one.
        while (end < all.size() && all[end] >= 0x20 && all[end] <= 0x3F) {
            ++end;
        }
        // The sequence is cut off before its final byte, so `i` stays at its ESC. After "ab ESC
        // [2" the "ab" is written and "ESC [2" waits for the next call, where a "J" completes it.
        if (end >= all.size()) {
            break;
        }
        if (erasingFinals.find(all[end]) != std::string_view::npos) {
            eraseInDefault(i, end + 1 - i);
        }
        i = end + 1;
    }
    // `i` is at the end of `all`, or at the ESC of a sequence to hold. In the first case
    // `unfinished` becomes empty.
    write(std::string_view(all).substr(written, i - written));
    unfinished = all.substr(i);
}

void Emulator::resize(int newRows, int newColumns) {
    // Both fields must follow the terminal's size: screen() loops over them, and the test for a
    // scrolling line feed uses `rows`.
    rows = newRows;
    columns = newColumns;
    vterm_set_size(vt, rows, columns);
}

ScreenShot Emulator::screen() const {
    ScreenShot shot;
    VTermScreen* vscreen = vterm_obtain_screen(vt);
    for (int row = 0; row < rows; ++row) {
        std::string text;
        std::string colours;
        std::string backgrounds;
        for (int column = 0; column < columns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vscreen, VTermPos{row, column}, &cell);
            // libvterm gives 0 for a cell never written and UINT32_MAX for the right half of a
            // wide character. That half adds nothing to the text but still gets its colour
            // characters, so the colour rows keep one per cell.
            const uint32_t first = cell.chars[0];
            const bool blank = first == 0 || first == ' ';
            // The right half of a wide character holds no character of its own.
            for (int i = 0;
                 i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0 && cell.chars[i] != UINT32_MAX;
                 ++i) {
                appendUtf8(text, static_cast<char32_t>(cell.chars[i]));
            }
            // A cell never written then compares equal to one that holds a space.
            if (first == 0) {
                text += ' ';
            }
            // Attributes come before the blank test, so an underlined or reversed space shows as
            // '!' too.
            if (hasAttributes(cell.attrs)) {
                colours += '!';
            } else {
                colours += blank ? ' ' : colourChar(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
            }
            // Recorded for blank cells as well, where the background is all there is to see.
            backgrounds += colourChar(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
        }
        shot.text.push_back(std::move(text));
        shot.colours.push_back(std::move(colours));
        shot.backgrounds.push_back(std::move(backgrounds));
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    // libvterm counts rows and columns from 0, a ScreenShot from 1.
    shot.cursorRow = cursor.row + 1;
    shot.cursorColumn = cursor.col + 1;
    shot.cursorVisible = cursorVisible;
    return shot;
}

ScreenShot expectedScreen(const ScreenModel& model, int rows, int columns,
                          char32_t (*glyphOf)(unsigned char)) {
    ScreenShot shot;
    const int modelRows = std::min(rows, screenRows);
    const int modelColumns = std::min(columns, screenColumns);
    for (int row = 1; row <= rows; ++row) {
        std::string text;
        std::string colours;
        std::string backgrounds;
        for (int column = 1; column <= columns; ++column) {
            // Outside the model the cell is a blank on black, in the same characters that screen()
            // gives for one.
            if (row > modelRows || column > modelColumns) {
                text += ' ';
                colours += ' ';
                backgrounds += '0';
                continue;
            }
            const Cell& cell = model.at({row, column});
            // Codes 0 and 32 never reach `glyphOf`, so a glyph map cannot turn a blank into a
            // visible character.
            appendUtf8(text, isBlankCode(cell.code) ? U' ' : glyphOf(cell.code));
            colours += isBlankCode(cell.code) ? ' ' : hexDigit(cell.foreground & 15);
            // Only the eight dark backgrounds exist here: bit 3 is dropped, so 12 would show as 4.
            backgrounds += hexDigit(cell.background & 7);
        }
        shot.text.push_back(std::move(text));
        shot.colours.push_back(std::move(colours));
        shot.backgrounds.push_back(std::move(backgrounds));
    }
    shot.cursorRow = std::min(model.cursorRow, modelRows);
    // After a character in column 80 the model's next column is 81, while libvterm leaves its
    // cursor on 80 until the next character wraps.
    shot.cursorColumn = std::min(model.nextColumn, modelColumns);
    shot.cursorVisible = model.cursorVisible;
    return shot;
}

// Needs as many colour and background rows as text rows, since the text's row count indexes all
// three.
std::string formatScreen(const ScreenShot& screen) {
    std::string out;
    for (std::size_t row = 0; row < screen.text.size(); ++row) {
        out += "|" + screen.text[row] + "|\n";
        out += "|" + screen.colours[row] + "|\n";
        const std::string& background = screen.backgrounds[row];
        if (background.find_first_not_of('0') != std::string::npos) {
            out += "b|" + background + "|\n";
        }
    }
    return out;
}

ScreenShot parseScreen(std::string_view fixture, int columns) {
    ScreenShot shot;
    const auto cells = static_cast<std::size_t>(columns);
    // Lines between bars are taken in turn as text and colours; skipped lines and "b|" lines do
    // not disturb the turn.
    bool textNext = true;
    while (!fixture.empty()) {
        // Without a final newline find() gives npos, and the minimum makes the rest of the fixture
        // the last line.
        const std::size_t end = std::min(fixture.find('\n'), fixture.size());
        const std::string_view line = fixture.substr(0, end);
        fixture.remove_prefix(std::min(end + 1, fixture.size()));
        // Replaces the black row that the colours line before it added. A "b|" line ahead of any
        // colours line has no row to belong to and is skipped.
        if (line.starts_with("b|") && !shot.backgrounds.empty()) {
            shot.backgrounds.back() = padded(barred(line.substr(1)), cells);
            // Blanks, the padding among them, mean black here, so a short line needs to reach only
            // the last coloured cell.
            std::replace(shot.backgrounds.back().begin(), shot.backgrounds.back().end(), ' ', '0');
        } else if (line.starts_with('|')) {
            (textNext ? shot.text : shot.colours).push_back(padded(barred(line), cells));
            if (!textNext) {
                // Each colours line brings a black background row with it, which keeps the two
                // lists equally long when no "b|" line follows.
                shot.backgrounds.push_back(blankRows(columns, '0'));
            }
            textNext = !textNext;
        }
    }
    return shot;
}

ScreenShot loadScreen(const std::string& path, int columns) {
    const std::string full =
        path.starts_with('/') ? path : std::string(TEST_SOURCE_DIR) + "/" + path;
    std::ifstream file(full);
    if (!file) {
        // Marks the running test as failed but does not stop it; the caller goes on with a
        // screenshot that has no rows.
        ADD_FAILURE() << "cannot read " << full;
        return {};
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return parseScreen(contents.str(), columns);
}

ScreenShot topRows(const ScreenShot& screen, int rows) {
    ScreenShot top = screen;
    const auto count = static_cast<std::size_t>(rows);
    // The minimum keeps resize() from adding empty rows when more are asked for than there are.
    // The cursor is copied as it stands, even if it lies below the rows kept.
    top.text.resize(std::min(count, top.text.size()));
    top.colours.resize(std::min(count, top.colours.size()));
    top.backgrounds.resize(std::min(count, top.backgrounds.size()));
    return top;
}

namespace {

// A line character and the directions its lines go.
struct LineShape {
    char32_t ch;
    const char* arms; // of "udlr": up, down, left, right
};

// Every line character of code page 437.
constexpr LineShape lineShapes[] = {
    {U'─', "lr"},   {U'═', "lr"},   {U'│', "ud"},   {U'║', "ud"},   {U'┌', "dr"},  {U'╒', "dr"},
    {U'╓', "dr"},   {U'╔', "dr"},   {U'┐', "dl"},   {U'╕', "dl"},   {U'╖', "dl"},  {U'╗', "dl"},
    {U'└', "ur"},   {U'╘', "ur"},   {U'╙', "ur"},   {U'╚', "ur"},   {U'┘', "ul"},  {U'╛', "ul"},
    {U'╜', "ul"},   {U'╝', "ul"},   {U'├', "udr"},  {U'╞', "udr"},  {U'╟', "udr"}, {U'╠', "udr"},
    {U'┤', "udl"},  {U'╡', "udl"},  {U'╢', "udl"},  {U'╣', "udl"},  {U'┬', "dlr"}, {U'╤', "dlr"},
    {U'╥', "dlr"},  {U'╦', "dlr"},  {U'┴', "ulr"},  {U'╧', "ulr"},  {U'╨', "ulr"}, {U'╩', "ulr"},
    {U'┼', "udlr"}, {U'╪', "udlr"}, {U'╫', "udlr"}, {U'╬', "udlr"},
};

// The single line of each shape.
constexpr LineShape singleShapes[] = {
    {U'─', "lr"},  {U'│', "ud"},  {U'┌', "dr"},  {U'┐', "dl"},  {U'└', "ur"},   {U'┘', "ul"},
    {U'├', "udr"}, {U'┤', "udl"}, {U'┬', "dlr"}, {U'┴', "ulr"}, {U'┼', "udlr"},
};

const LineShape* shapeOf(char32_t ch, const LineShape* begin, const LineShape* end) {
    const LineShape* found =
        std::find_if(begin, end, [ch](const LineShape& shape) { return shape.ch == ch; });
    return found == end ? nullptr : found;
}

// Goes by way of the directions: '╦' has "dlr", and the single shape with "dlr" is '┬'. The match
// compares strings, so both tables must spell the directions in the same order. Other characters
// come back unchanged.
char32_t singleLine(char32_t ch) {
    const LineShape* shape = shapeOf(ch, std::begin(lineShapes), std::end(lineShapes));
    if (shape == nullptr) {
        return ch;
    }
    const std::string_view arms = shape->arms;
    for (const LineShape& single : singleShapes) {
        if (arms == single.arms) {
            return single.ch;
        }
    }
    return ch;
}

char32_t asciiLine(char32_t ch) {
    const LineShape* shape = shapeOf(ch, std::begin(lineShapes), std::end(lineShapes));
    if (shape == nullptr) {
        return ch;
    }
    const std::string_view arms = shape->arms;
    if (arms == "lr") {
        // Only horizontals keep single and double apart; '║' and '│' both become '|', and '╔'
        // becomes '+'.
        return ch == U'═' ? U'=' : U'-';
    }
    return arms == "ud" ? U'|' : U'+';
}

// Each character of the UTF-8 `text` through `map`.
std::string mapped(std::string_view text, char32_t (*map)(char32_t)) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length, and the shifted mask strips its length bits. For '─' (E2
        // 94 80) the length is 3 and the mask 0x0F, so the value grows from 2 to 0x94 to 0x2500.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t ch = length == 1 ? lead : lead & (0x7Fu >> length);
        // The second condition stops a character cut off at the end of the text from being read
        // past it.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            ch = (ch << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        appendUtf8(out, map(ch));
        i += length;
    }
    return out;
}

// Each character is replaced by exactly one other, so the text still lines up with the colour
// rows, which stay as they are.
ScreenShot withLines(ScreenShot screen, char32_t (*map)(char32_t)) {
    for (std::string& row : screen.text) {
        row = mapped(row, map);
    }
    return screen;
}

} // namespace

ScreenShot withSingleLines(ScreenShot screen) {
    return withLines(std::move(screen), singleLine);
}

ScreenShot withAsciiLines(ScreenShot screen) {
    return withLines(std::move(screen), asciiLine);
}

::testing::AssertionResult sameScreen(const ScreenShot& expected, const ScreenShot& actual) {
    std::string message;
    if (expected.text.size() != actual.text.size()) {
        message += "row counts differ: expected " + std::to_string(expected.text.size()) +
                   ", actual " + std::to_string(actual.text.size()) + "\n";
    }
    // The smallest of the six counts keeps each index below in range, even for a fixture that ends
    // after a text line. Rows beyond it are not compared cell by cell.
    const std::size_t rows =
        std::min({expected.text.size(), actual.text.size(), expected.colours.size(),
                  actual.colours.size(), expected.backgrounds.size(), actual.backgrounds.size()});
    for (std::size_t row = 0; row < rows; ++row) {
        if (expected.text[row] != actual.text[row]) {
            appendDifference(message, row, "text", expected.text[row], actual.text[row]);
        }
        if (expected.colours[row] != actual.colours[row]) {
            appendDifference(message, row, "colours", expected.colours[row], actual.colours[row]);
        }
        if (expected.backgrounds[row] != actual.backgrounds[row]) {
            appendDifference(message, row, "backgrounds", expected.backgrounds[row],
                             actual.backgrounds[row]);
        }
    }
    // The message doubles as the result: the screens count as the same exactly when nothing was
    // added to it.
    if (message.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "screens differ\n" << message;
}
