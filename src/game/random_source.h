// The game's one source of chance: a 24-bit linear congruential generator, re-seeded
// from the clock at the start of every game.
#pragma once

#include <cstdint>

struct RandomSource {
    std::uint32_t state = 0x050000;
};

extern RandomSource randomSource;

// The clock fields that reach the seed.
struct ClockReading {
    int seconds = 0;    // 0 to 59
    int hundredths = 0; // 0 to 99
    int month = 1;      // 1 to 12
};

double nextFraction(RandomSource& source);
int pickOneTo(RandomSource& source, int k);
void reseed(RandomSource& source, double value);

// The seed for the given clock fields; clockSeed() reads the local clock.
int clockSeedFor(const ClockReading& clock);
int clockSeed();
ClockReading readLocalClock();

// The same, on the one randomSource.
double nextFraction();
int pickOneTo(int k);
void reseed(double value);
