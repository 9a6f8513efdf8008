// Places and sizes on a grid of character cells, the screen's or a terminal's: the floor
// that the screen model and the terminal both stand on, knowing nothing of either.
#pragma once

// A place on a grid, from row 1 and column 1; on the screen, row 1 to 25, column 1 to 80.
struct Position {
    int row;
    int column;
    bool operator==(const Position&) const = default;
};

// The size of a grid of cells: the screen's, or a terminal's.
struct GridSize {
    int rows;
    int columns;
};
