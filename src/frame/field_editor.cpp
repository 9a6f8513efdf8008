// readField in its two modes: one key, echoed with a line end; or a field of allowed
// characters with Backspace and Enter.
#include "frame/field_editor.h"

#include "frame/text_console.h"

namespace {

constexpr std::string_view backspaceKey = "\x08";
constexpr std::string_view enterKey = "\x0d";

// A one-character key from the allowed set; an extended key never is.
bool accepted(std::string_view key, std::string_view allowedChars) {
    return key.size() == 1 && allowedChars.find(key[0]) != std::string_view::npos;
}

// Blanks the cell left of the cursor and leaves the cursor on it.
void eraseLastCell() {
    locate(std::nullopt, cursorColumn() - 1);
    printText(" ");
    locate(std::nullopt, cursorColumn() - 1);
}

// Single-key mode: any key, echoed with a line end.
std::string readOneKey() {
    std::string key = waitKey();
    printLine(key);
    return key;
}

} // namespace

std::string readField(int fieldLength, std::string_view allowedChars) {
    if (fieldLength == 1) {
        return readOneKey();
    }
    std::string fieldText;
    // A full field ends the call at once, without Enter.
    while (static_cast<int>(fieldText.size()) < fieldLength) {
        const std::string key = waitKey();
        if (accepted(key, allowedChars)) {
            fieldText += key;
            printText(key);
        } else if (key == backspaceKey && !fieldText.empty()) {
            fieldText.pop_back();
            eraseLastCell();
        } else if (key == enterKey) {
            break;
        }
    }
    return fieldText;
}
