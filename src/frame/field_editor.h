// Reads a command key or a short field of allowed characters from the keyboard.
#pragma once

#include <string>
#include <string_view>

// fieldLength 1: waits for any key, echoes it with a line end and returns it.
// Otherwise: builds a text of up to fieldLength characters from allowedChars, with
// Backspace and Enter, and returns it at Enter or as soon as the field is full.
std::string readField(int fieldLength, std::string_view allowedChars);
