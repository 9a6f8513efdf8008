// The session of games, one game's turns, and the command prompt's guess, hint and
// surrender.
#include "game/turn_loop.h"

#include "frame/field_editor.h"
#include "frame/program.h"
#include "frame/text.h"
#include "frame/text_console.h"
#include "game/clues.h"
#include "game/game_state.h"
#include "game/random_source.h"
#include "screens/status_board.h"

#include <string>
#include <string_view>

namespace {

// Single-key mode takes every key; the set is not consulted.
constexpr std::string_view commandKeys = "QGSMH";
constexpr std::string_view guessDigits = "1234567890";

constexpr int hintLimit = 2;

// Blanks a field with a line of spaces and puts the cursor on its first cell.
void blankField(Position field, int width) {
    locate(field.row, field.column);
    printLine(std::string(static_cast<std::size_t>(width), ' '));
    locate(field.row, field.column);
}

void revealCode() {
    gameState.maskedCode = gameState.secretCode;
    refreshBoard();
}

// One game, from its first turn to a win or to the last turn used up.
void playGame() {
    while (gameState.turnsLeft > 0) {
        refreshBoard();
        commandPrompt();
        evaluateGuess();
        if (gameState.gameWon == 1) {
            return; // the win sequence has waited for its key
        }
    }
    revealCode();
    waitKey();
}

} // namespace

void playSession() {
    for (;;) {
        newGame();
        drawBoard();
        playGame();
    }
}

void commandPrompt() {
    for (;;) {
        blankField(commandField, commandFieldWidth);
        const std::string command = upperCased(readField(1, commandKeys));
        if (command == "S") {
            revealCode();
            endProgram();
        }
        if (command == "M") {
            enterGuess();
            return;
        }
        if (command == "H") {
            giveHint();
            refreshBoard();
        }
    }
}

void enterGuess() {
    blankField(guessField, codeLength);
    currentTurn().guess = readField(codeLength, guessDigits);
}

void giveHint() {
    std::string& mask = gameState.maskedCode;
    if (mask.find('#') == std::string::npos) {
        return;
    }
    ++gameState.hintsUsed;
    if (gameState.hintsUsed > hintLimit) {
        return;
    }
    // An uncovered position drawn again costs another draw.
    for (;;) {
        const auto position = static_cast<std::size_t>(pickOneTo(codeLength) - 1);
        if (mask[position] == '#') {
            mask[position] = gameState.secretCode[position];
            return;
        }
    }
}
