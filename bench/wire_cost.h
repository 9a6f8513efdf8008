// What the game's output does to an 80x25 terminal, frame by frame, and what the same
// sequence of screens would cost drawn other ways: repainted whole at every flush, or
// with the fewest bytes a diffing renderer could get away with.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr int benchRows = 25;
constexpr int benchColumns = 80;

// A cell as the emulator shows it.
struct ShownCell {
    char32_t ch = ' ';
    int foreground = -1; // PC colour 0 to 15; -1 the terminal's default
    int background = -1;
};

using ShownScreen = std::array<ShownCell, benchRows * benchColumns>;

// A libvterm terminal of 80x25, UTF-8, as after power-on.
struct VTerm;
struct VirtualTerminal {
    VirtualTerminal();
    ~VirtualTerminal();
    VirtualTerminal(const VirtualTerminal&) = delete;
    VirtualTerminal& operator=(const VirtualTerminal&) = delete;
    void feed(std::string_view bytes);
    VTerm* vt = nullptr;
};

ShownScreen snapshotScreen(const VirtualTerminal& terminal);

// Where the terminal's cursor stands, from 1; shown or not, it is where the game waits.
struct CursorPlace {
    int row = 1;
    int column = 1;
};

CursorPlace snapshotCursor(const VirtualTerminal& terminal);

// A stretch of output: a frame (a synchronized-output frame's body, without the
// brackets, or bytes written outside brackets after one key) or the set-up before the
// first frame and the restore after the last, which starts with a stray CSI ?2026l.
struct Piece {
    std::size_t offset; // of the piece's first byte in the output, brackets included
    std::string_view bytes;
    bool frame;
    bool bracketed;
};

// Bytes outside brackets are cut where a key was sent (`keyOffsets`, ascending): each
// key's unbracketed frame is one piece, even when several come one after another.
std::vector<Piece> splitFrames(std::string_view output, const std::vector<std::size_t>& keyOffsets);
constexpr std::size_t bracketBytes = 16; // CSI ?2026h and CSI ?2026l

// The fewest bytes, as far as they can be worked out cell by cell: the changed cells,
// one shortest cursor move per run of them, one shortest colour change where the
// colour changes, and the shortest move to where the cursor stands after the frame
// (`cursor`: the game leaves it where the player's next key goes). Keeps the cursor and
// pen between frames.
struct LowerBound {
    int row = 0;    // 0: unknown
    int column = 0; // 81: just wrote the last column, the column is not to be trusted
    int foreground = -1;
    bool blackBackground = false;
    bool known = false; // the terminal's contents are known (after the first frame)
};

long lowerBoundFrame(LowerBound& state, const ShownScreen& before, const ShownScreen& after,
                     CursorPlace cursor);

// Every row redrawn whole: one CUP per row, every cell, an SGR at each colour change.
// `pen` carries the foreground between frames (-1 unknown).
long fullRepaintFrame(int& pen, const ShownScreen& screen);

// The game's own renderer on a terminal it knows nothing of (clear and draw, the cursor
// to `cursor`), without the synchronized-output brackets.
long rendererRepaintFrame(const ShownScreen& screen, CursorPlace cursor);

// The visible difference between two screens, in cells.
int changedCells(const ShownScreen& before, const ShownScreen& after);

// `bytes` with control characters shown as \e, \r and so on, cut after `limit` bytes.
std::string escaped(std::string_view bytes, std::size_t limit);
