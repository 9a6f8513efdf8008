// The loop of games, turns and commands.
#pragma once

[[noreturn]] void playSession();
void commandPrompt();
void enterGuess();
void giveHint();
