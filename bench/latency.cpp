/*
 * Times single keys to five programs and prints their medians, slow tails and ratios.
 * reportLatency builds the list, playRounds spreads the keys over it, and printTable reads the
 * collected times. A session opens at its subject's first round and stays up until playRounds
 * closes it, except that a spinning subject is opened and closed within each round. printTable
 * finds its reference rows by index, so it and the list's order must change together.
 */
#include "latency.h"

#include "key_subject.h"
#include "report_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// An even count ends a full round on Backspace, so no digit is left in the field; 20 also covers
// the ten pauses of 0 to 9 ms twice.
constexpr int roundKeys = 20; // to each subject in turn
// A build that never sleeps is started for each of its rounds, so that it loads a core
// only in its own. Before the round's keys the scheduler is given time to move it off
// the benchmark's core, and these keys reach the paths a key takes.
constexpr int spinSettleMs = 100;
// One digit and one Backspace leave the field as it was; the timed keys then start at a pause of 2
// ms.
constexpr int warmUpKeys = 2;

// `typing` belongs to the current session, while `ms` and `complete` gather over all sessions of
// the subject.
struct LatencySubject {
    KeySubject subject;
    Typing typing;
    bool open = false;
    bool complete = true;
    std::vector<double> ms;
};

void openFor(LatencySubject& s) {
    s.typing = openSubject(s.subject);
    s.open = true;
    if (s.subject.spins) {
        readFor(s.typing.session, spinSettleMs);
    }
    for (int i = 0; i < warmUpKeys && s.subject.spins; ++i) {
        // The time is dropped, but a missing answer still clears `typing.ok`, which playRound
        // checks.
        typeKey(s.typing, s.subject);
    }
}

void closeFor(LatencySubject& s) {
    // closeSubject stands first so that it runs even when `complete` is already false; the other
    // way round, && would skip it and leave the process running.
    s.complete = closeSubject(s.typing, s.subject) && s.complete;
    s.open = false;
}

void playRound(LatencySubject& s, int keys) {
    if (!s.open) {
        openFor(s);
    }
    // The first unanswered key ends the round. In later rounds a subject that stayed up is sent
    // nothing and a spinning one is started again, but `complete` stays false for both.
    for (int i = 0; i < keys && s.typing.ok; ++i) {
        if (const auto ms = typeKey(s.typing, s.subject)) {
            s.ms.push_back(*ms);
        }
    }
    s.complete = s.complete && s.typing.ok;
    if (s.subject.spins) {
        closeFor(s);
    }
}

// Each round gives every subject `roundKeys` keys, the first subject moving on by one
// from round to round.
void playRounds(std::vector<LatencySubject>& subjects, int keys) {
    // These point into `subjects`, so that vector must not grow while they are in use.
    std::vector<LatencySubject*> present;
    for (LatencySubject& s : subjects) {
        if (s.subject.missing.empty()) {
            present.push_back(&s);
        }
    }
    for (int round = 0, done = 0; done < keys; ++round, done += roundKeys) {
        // For 50 keys the rounds are of 20, 20 and 10.
        const int count = std::min(roundKeys, keys - done);
        for (std::size_t i = 0; i < present.size(); ++i) {
            // With five present, round 1 starts at index 1 and ends at index 0. The modulus cannot
            // be zero, since an empty list skips this loop.
            playRound(*present[(static_cast<std::size_t>(round) + i) % present.size()], count);
        }
    }
    for (LatencySubject* s : present) {
        if (s->open) {
            closeFor(*s);
        }
    }
}

double medianOf(const LatencySubject& s) {
    return s.ms.empty() ? NAN : median(s.ms);
}

void printTable(const std::vector<LatencySubject>& subjects, int keys) {
    // game, never sleeping, echo for ever, echo 10 ms, robots
    const double busy = medianOf(subjects[1]);
    const double echo = medianOf(subjects[2]);
    const double robots = medianOf(subjects[4]);
    std::printf("| Key-to-echo latency, %d keys each, in rounds of %d | Median | 99th "
                "percentile | Worst | Median ÷ the echo's ¹ | Median ÷ %s's | Median ÷ "
                "robots' | Target |\n",
                keys, roundKeys, busyName);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const LatencySubject& s = subjects[i];
        if (!s.subject.missing.empty()) {
            std::printf("| %s | not measured: %s | | | | | | |\n", s.subject.name.c_str(),
                        s.subject.missing.c_str());
            continue;
        }
        const auto ms = [](double v) { return format("%.3f ms", v); };
        const double m = medianOf(s);
        std::printf("| %s%s | %s | %s | %s | %s | %s | %s | %s |\n", s.subject.name.c_str(),
                    s.complete ? "" : " (fell short)", ms(m).c_str(),
                    ms(percentile(s.ms, 0.99)).c_str(), ms(percentile(s.ms, 1.0)).c_str(),
                    ratio(m, echo).c_str(), ratio(m, busy).c_str(), ratio(m, robots).c_str(),
                    i == 0 ? "median ≤ 0.15 ms; ≤ 1.10 × the echo; ≤ 1.50 × never sleeping; "
                             "below robots'"
                           : "");
    }
    std::printf("\n¹ The echo: the bare poll(2) echo that waits for ever.\n\n");
}

} // namespace

bool reportLatency(int keys) {
    std::vector<LatencySubject> subjects;
    for (KeySubject subject : {gameSubject("quorbalinth", QUORBALINTH_BINARY),
                               gameSubject(busyName, QUORBALINTH_BUSYPOLL_BINARY), echoSubject(-1),
                               echoSubject(10), robotsSubject()}) {
        subjects.push_back({std::move(subject), {}, false, true, {}});
    }
    // gameSubject describes both builds alike, so the one that spins is marked here, before
    // playRounds reads the flag.
    subjects[1].subject.spins = true;
    playRounds(subjects, keys);

    std::printf("### Key-to-echo latency\n\n");
    std::printf(
        "Without libfaketime, interleaved: rounds of %d keys to each subject in turn (the "
        "first moving on by one each round), so that the machine's load falls on all alike. "
        "The game and %s in the guess field (title, Enter, N, M), a digit then Backspace; "
        "the echo floors write each key straight back; robots at its first command, `x` and "
        "Backspace, which it rejects with a bell and nothing else. Each key after a pause "
        "of 0 to 9 ms, and once the previous one's answer has arrived; the time from the "
        "write of the key to the read that brings the end of its answer. %s is started "
        "afresh for each of its rounds (given %.1f s to be moved off the benchmark's "
        "core, then %d keys not counted), so that it spins only in its own; the others "
        "stay up throughout.\n\n",
        roundKeys, busyName, busyName, spinSettleMs / 1000.0, warmUpKeys);
    printTable(subjects, keys);

    bool complete = true;
    for (const LatencySubject& s : subjects) {
        // A program that is not installed makes the result false too, although its row says why.
        complete = complete && s.subject.missing.empty() && s.complete &&
                   static_cast<int>(s.ms.size()) == keys;
    }
    return complete;
}
