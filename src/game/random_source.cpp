// The generator's step, the draws from it, the reseed, and the seed read from the clock.
#include "game/random_source.h"

#include <bit>
#include <ctime>

RandomSource randomSource;

namespace {

constexpr std::uint64_t multiplier = 0xFD43FD;
constexpr std::uint64_t increment = 0xC39EC3;
constexpr std::uint32_t stateMask = 0xFFFFFF;
constexpr double stateRange = 16777216.0; // 2^24

// A two-digit field with a leading zero, read as a little-endian number of its
// character codes: "37" is '3' + 256 × '7'.
int twoDigitField(int value) {
    return ('0' + value / 10) + 256 * ('0' + value % 10);
}

} // namespace

double nextFraction(RandomSource& source) {
    source.state = static_cast<std::uint32_t>((source.state * multiplier + increment) & stateMask);
    return source.state / stateRange;
}

int pickOneTo(RandomSource& source, int k) {
    nextFraction(source);
    // k × x / 2^24 in whole numbers: exact, and floored also for a negative k.
    return 1 + static_cast<int>((std::int64_t{k} * source.state) >> 24);
}

void reseed(RandomSource& source, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto high = static_cast<std::uint32_t>(bits >> 48) & 0xFFFF;
    const auto middle = static_cast<std::uint32_t>(bits >> 32) & 0xFFFF;
    source.state = (source.state & 0xFF) | ((middle ^ high) << 8);
}

int clockSeedFor(const ClockReading& clock) {
    // Seconds are rounded on the hundredths; 59.50 reads as 00.
    const int seconds = (clock.seconds + (clock.hundredths >= 50 ? 1 : 0)) % 60;
    return twoDigitField(seconds) + twoDigitField(clock.month);
}

int clockSeed() {
    return clockSeedFor(readLocalClock());
}

ClockReading readLocalClock() {
    timespec now{};
    std::tm local{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &local) == nullptr) {
        return {}; // no clock: every game then starts from the same seed
    }
    return {.seconds = local.tm_sec,
            .hundredths = static_cast<int>(now.tv_nsec / 10'000'000),
            .month = local.tm_mon + 1};
}

double nextFraction() {
    return nextFraction(randomSource);
}
int pickOneTo(int k) {
    return pickOneTo(randomSource, k);
}
void reseed(double value) {
    reseed(randomSource, value);
}
