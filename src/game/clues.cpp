// The clue texts, the scoring of a guess, the turn's evaluation and the win sequence.
#include "game/clues.h"

#include "frame/program.h"
#include "frame/text_console.h"
#include "game/game_state.h"
#include "screens/status_board.h"

#include <algorithm>

std::string clueText(int count) {
    return {' ', static_cast<char>('0' + count)};
}

ClueCounts scoreGuess(std::string_view code, std::string_view guess) {
    // Positions past the end of a short guess hold nothing and match nothing.
    constexpr auto places = static_cast<std::size_t>(codeLength);
    code = code.substr(0, places);
    guess = guess.substr(0, places);
    int rightPlace = 0;
    for (std::size_t p = 0; p < std::min(code.size(), guess.size()); ++p) {
        rightPlace += guess[p] == code[p] ? 1 : 0;
    }
    // Each guess character pairs with the first equal code character not yet paired.
    // Exact matches are not set aside: they pair like any other equal characters.
    int matched = 0;
    unsigned pairedPositions = 0; // bit j: code position j is used up
    for (const char g : guess) {
        for (std::size_t j = 0; j < code.size(); ++j) {
            const unsigned position = 1u << j;
            if ((pairedPositions & position) == 0 && g == code[j]) {
                pairedPositions |= position;
                ++matched;
                break;
            }
        }
    }
    return {.rightPlace = rightPlace,
            .wrongPlace = matched - rightPlace,
            .invalid = codeLength - matched};
}

void evaluateGuess() {
    TurnRecord& turn = currentTurn();
    if (turn.guess == gameState.secretCode) {
        announceWin(); // the winning turn is not scored
        return;
    }
    const ClueCounts counts = scoreGuess(gameState.secretCode, turn.guess);
    turn.rightPlaceText = clueText(counts.rightPlace);
    turn.wrongPlaceText = clueText(counts.wrongPlace);
    turn.invalidText = clueText(counts.invalid);
    --gameState.turnsLeft;
    gameState.totalRight += counts.rightPlace;
    gameState.totalWrongPlace += counts.wrongPlace;
    gameState.totalInvalid += counts.invalid;
}

void announceWin() {
    locate(actualCodeField.row, actualCodeField.column);
    printLine(gameState.secretCode);
    locate(historyRow(currentTurnNumber()), winMessageColumn);
    // setColour with the background left out, not useColour (which sets background 0):
    // the win message keeps the background it finds. The same on this board, but not the
    // same call.
    setColour(colourTable[14]);
    printLine("***** Y O U   G O T   I T *****");
    ++gameState.codesDone;
    gameState.gameWon = 1;
    waitKey();
}
