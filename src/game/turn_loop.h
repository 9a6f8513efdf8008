// The loop of games, turns and commands. A game runs from its first turn to a win, or to
// its last turn used up (the code is then shown, and any key goes on); then the next game
// begins. Only a surrender ends the run.
#pragma once

[[noreturn]] void playSession();

// Asks for a command until one ends the asking: M takes a guess; S surrenders (the code
// shown, the program ended). H gives a hint and asks again, as any other key does.
void commandPrompt();

// The guess field: up to four digits, ended by Enter or by the fourth, stored as the
// current turn's guess.
void enterGuess();

// Uncovers one position of the masked code. Once every position is uncovered a hint does
// nothing; any other counts, even one refused past the two a game. A position drawn that
// is already uncovered costs another draw: the draws a hint takes change the next code.
void giveHint();
