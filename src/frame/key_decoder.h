// Turns the bytes a terminal sends for its keys into the console's key texts: one
// character for an ordinary key, code 0 and the PC scan code for an extended key; and
// hands out the terminal's cursor position reports, which are no keys.
// A pure state machine: bytes and the time come in, keys and reports go out.
#pragma once

#include "frame/charset.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

using Millis = std::int64_t;

// How long a lone Esc (or an unfinished string, a partial character) waits for the bytes
// that would complete it before it is settled: Esc is a key of its own, and must feel so.
constexpr Millis escapeTimeout = 20;
// How long a key sequence that has got beyond its Esc (ESC [, ESC O, ESC ESC ...) waits
// for its end: on a slow link its bytes come apart.
constexpr Millis sequenceTimeout = 250;

// The most bytes `pending` ever holds: a long unfinished sequence keeps only what still
// decides its outcome, so garbage input cannot make it grow.
constexpr std::size_t decoderPendingLimit = 32;

// Where a terminal says its cursor stands (CSI row ; column R), from 1.
struct CursorReport {
    int row = 0;
    int column = 0;
};

struct KeyDecoder {
    KeyCharset charset;  // how typed bytes from 0x80 on are read; UTF-8 unless set
    std::string pending; // bytes received and not yet turned into keys: one unfinished sequence
    Millis lastByteAt = 0;
    std::deque<std::string> keys;     // decoded keys not yet taken, oldest first
    std::deque<CursorReport> reports; // cursor position reports not yet taken, oldest first
};

// Adds bytes that arrived at `now`. An unfinished sequence whose time ran out before
// they came is settled first, so they never complete it.
void decoderFeed(KeyDecoder& decoder, std::string_view bytes, Millis now);

enum class KeyStatus {
    key,     // a whole key has been decoded
    pending, // no key yet: the bytes so far begin a sequence
    none,    // no key, and nothing waits to be settled
};

struct DecodedKey {
    KeyStatus status = KeyStatus::none;
    std::string key;       // for `key`: its text
    Millis askAgainIn = 0; // for `pending`: when the bytes so far will be settled
};

// The next key. Sequences that name no key of the table are dropped whole. An unfinished
// sequence is pending until its time-out has passed since its last byte; then it is
// settled: a lone Esc becomes the key 27, Esc followed by O, P or X alone is Alt with that
// letter, anything else unfinished is dropped. A single NUL byte (Ctrl+Space) is dropped
// too: its one-char text would read as the start of an extended key.
DecodedKey decoderNext(KeyDecoder& decoder, Millis now);

// The oldest cursor position report not yet handed out. Only a report of row 2 or below is one:
// on row 1 the same bytes are a key (CSI 1;2R is Shift+F3), and read as that key.
std::optional<CursorReport> decoderNextReport(KeyDecoder& decoder);
