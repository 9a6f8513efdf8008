// What the terminal's own description in the terminfo database says of it, read from its
// compiled entry (term(5)) without a library, as curses finds it. The entry is outside
// input: TERMINFO may name any file, and TERM any name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the environment says the entry is: TERM, TERMINFO, HOME and TERMINFO_DIRS, each
// empty when unset.
struct TerminfoPlaces {
    std::string term;
    std::string terminfo;
    std::string home;
    std::string terminfoDirs;
};

TerminfoPlaces terminfoPlacesFromEnvironment();

// Whether the bytes of a compiled entry, in the legacy format or with 32-bit numbers,
// say bce; nullopt when they are no entry (a wrong magic number, a header or sections
// that run past the end).
std::optional<bool> terminfoEntryHasBce(std::string_view entry);

// Whether the terminal erases in the current background colour ("back colour erase",
// bce), as the first entry of its name found says: in TERMINFO, ~/.terminfo, each
// directory of TERMINFO_DIRS (an empty one names the system's), then /etc/terminfo,
// /lib/terminfo and /usr/share/terminfo. False when there is none: then erasing leaves the
// terminal's own colours. A name that could lead out of a directory ("..", one with a
// '/') names no entry.
bool terminfoErasesInColour(const TerminfoPlaces& places);
