// Turns the bytes a terminal sends for its keys into the console's key texts: one
// character for an ordinary key, code 0 and the PC scan code for an extended key.
// A pure state machine: bytes and the time come in, keys go out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using Millis = std::int64_t;

// How long a lone Esc (or any unfinished sequence) waits for the bytes that would
// complete it before it is settled.
constexpr Millis escapeTimeout = 20;

struct KeyDecoder {
    std::string pending; // bytes received and not yet turned into keys
    Millis lastByteAt = 0;
};

// Adds bytes that arrived at `now`.
void decoderFeed(KeyDecoder& decoder, std::string_view bytes, Millis now);

// The next key, or the empty text when no whole key is waiting. Sequences that name
// no key of the table are dropped whole. An unfinished sequence is kept until
// `escapeTimeout` has passed since its last byte; then it is settled: a lone Esc
// becomes the key 27, anything else unfinished is dropped.
std::string decoderNextKey(KeyDecoder& decoder, Millis now);

// How long from `now` until an unfinished sequence will be settled; -1 when none is.
Millis decoderWaitLimit(const KeyDecoder& decoder, Millis now);
