// The first screen: the boxed title, the identifier and the credits. It hides the text
// cursor for the rest of the run, and returns on Enter; every other key is dropped.
#pragma once

#include <string_view>

// What the title and the rules page ask the player for.
constexpr std::string_view continuePrompt = "Press enter/return to continue.";

void showTitle();

// Writes `prompt` on row 20 from column 1, in the current colour, with the cursor hidden,
// and returns on Enter; every other key is dropped. The title and the rules page end so.
void waitForEnter(std::string_view prompt);
