// The programs the benchmark types keys at, one key at a time, each once the answer to
// the previous one has arrived: the game in its guess field, the build that never
// sleeps, the echo floors and robots.
#pragma once

#include "pty_session.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* busyName = "quorbalinth_busypoll";

struct KeySubject {
    std::string name;
    RunOptions options;
    std::string ready;               // the text it shows once it waits for its first key
    std::vector<std::string> reach;  // keys to where the measured keys go, each answered
    std::array<std::string, 2> keys; // sent by turns; neither ends or changes its game
    std::vector<std::string> leave;  // keys that end it, the last one unanswered; none: SIGTERM
    bool spins = false;              // never sleeps: it loads a core for as long as it runs
    std::string missing;             // why it cannot be run here, if it cannot
};

// The game in its guess field (title, Enter, N, M), a digit then Backspace.
KeySubject gameSubject(const std::string& name, const std::string& binary);
// A child of the benchmark that waits in poll(2) with `timeoutMs` (-1: for ever) and
// writes each key straight back.
KeySubject echoSubject(int timeoutMs);
// robots at its first command, `x` then Backspace: it rejects both with a bell, and its
// game goes on as it was.
KeySubject robotsSubject();

struct Typing {
    Session session;
    int sent = 0;    // measured keys sent so far; sets the pause before the next
    bool ok = false; // reached its keys, and every key since was answered
};

// Starts the subject and brings it to where its keys go; end it with closeSubject
// whatever happens.
Typing openSubject(const KeySubject& subject);

// After a pause of 0 to 9 ms (by the count of keys sent), sends its next key and waits
// for the answer: the milliseconds from the write of the key to the read that brings
// the end of the answer; nothing (and `ok` false) when none came.
std::optional<double> typeKey(Typing& typing, const KeySubject& subject);

// Ends it with its own keys, or SIGTERM; true when it ended as it should.
bool closeSubject(Typing& typing, const KeySubject& subject);

// Sends `key` and waits for the frame it draws.
bool pressAndWait(Session& session, std::string_view key);
