// Texts as the game handles them: sequences of 8-bit code page 437 characters.
#pragma once

#include <string>
#include <string_view>

// `text` with the letters a to z made capitals; no other code changes.
std::string upperCased(std::string_view text);
