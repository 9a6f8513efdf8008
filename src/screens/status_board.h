// The board on which every game is played.
#pragma once

void drawBoard();
void refreshBoard();
