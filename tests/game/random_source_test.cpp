#include "game/random_source.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr double stateRange = 16777216.0;

TEST(RandomSource, NeverReseededStartsFromItsFixedState) {
    RandomSource source;
    EXPECT_EQ(source.state, 0x050000u);
    const struct {
        std::uint32_t state;
        double fraction;
    } steps[] = {{11837123, 0.7055475}, {8949370, 0.5334240}, {9722709, 0.5795186}};
    for (const auto& step : steps) {
        const double fraction = nextFraction(source);
        EXPECT_EQ(source.state, step.state);
        EXPECT_EQ(fraction, step.state / stateRange);
        EXPECT_NEAR(fraction, step.fraction, 5e-8);
    }
}

TEST(RandomSource, FirstGameOfARunDrawsTheCodeFromTheClockSeed) {
    randomSource = RandomSource{};
    const int seed = clockSeedFor({.seconds = 37, .hundredths = 0, .month = 12});
    EXPECT_EQ(seed, 26980);
    reseed(seed);
    EXPECT_EQ(randomSource.state, 0x19DA00u);

    const struct {
        std::uint32_t state;
        int digit;
    } draws[] = {{0x5E10C3, 4}, {0xD4387A, 8}, {0xD95D55, 8}, {0x031AC4, 1}};
    for (const auto& draw : draws) {
        EXPECT_EQ(pickOneTo(9), draw.digit);
        EXPECT_EQ(randomSource.state, draw.state);
    }
}

TEST(RandomSource, ReseedReplacesBits8To23AndKeepsTheLowByte) {
    const struct {
        double value;
        std::uint32_t expected;
    } cases[] = {
        {26980.0, 0x19DAAB}, // key 0x40DA ^ 0x5900
        {0.1, 0xA620AB},     // 0x3FB9 ^ 0x9999; the low 32 bits of the pattern play no part
        {-1.0, 0xBFF0AB},    // the sign bit reaches the key
    };
    for (const auto& c : cases) {
        RandomSource source{.state = 0x0312AB};
        reseed(source, c.value);
        EXPECT_EQ(source.state, c.expected) << c.value;
    }
}

TEST(RandomSource, PickOneToCoversOneToKAtTheEndsOfTheRange) {
    // 0xCDF641 steps to state 0, 0xC4C4EC to 0xFFFFFF, the largest fraction.
    RandomSource lowest{.state = 0xCDF641};
    RandomSource highest{.state = 0xC4C4EC};
    EXPECT_EQ(pickOneTo(lowest, 9), 1);
    EXPECT_EQ(lowest.state, 0u);
    EXPECT_EQ(pickOneTo(highest, 9), 9);
    EXPECT_EQ(highest.state, 0xFFFFFFu);

    // For hint positions the result is 1 + the top two bits of the state.
    RandomSource source;
    for (int i = 0; i < 1000; ++i) {
        const int position = pickOneTo(source, 4);
        EXPECT_EQ(position, 1 + static_cast<int>(source.state >> 22));
    }
}

TEST(ClockSeed, ReadsSecondsRoundedOnTheHundredthsAndTheMonth) {
    const struct {
        ClockReading clock;
        int seed;
    } cases[] = {
        {{.seconds = 37, .hundredths = 0, .month = 12}, 26980},
        {{.seconds = 36, .hundredths = 50, .month = 12}, 26980},
        {{.seconds = 37, .hundredths = 49, .month = 12}, 26980},
        {{.seconds = 0, .hundredths = 0, .month = 10}, 24673},                // smallest
        {{.seconds = 59, .hundredths = 0, .month = 9}, 29285},                // largest
        {{.seconds = 59, .hundredths = 49, .month = 9}, 29285},               // not yet rounded up
        {{.seconds = 59, .hundredths = 50, .month = 9}, 24672 + 0 + 256 * 9}, // reads 00
        {{.seconds = 59, .hundredths = 99, .month = 1}, 24672 + 0 + 256 * 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clockSeedFor(c.clock), c.seed)
            << c.clock.seconds << "." << c.clock.hundredths << " month " << c.clock.month;
    }
}

TEST(ClockSeed, TakesOneHundredAndTwentyFiveValuesInItsRange) {
    std::set<int> seeds;
    for (int month = 1; month <= 12; ++month) {
        for (int seconds = 0; seconds < 60; ++seconds) {
            for (int hundredths = 0; hundredths < 100; ++hundredths) {
                seeds.insert(clockSeedFor({seconds, hundredths, month}));
            }
        }
    }
    EXPECT_EQ(seeds.size(), 125u);
    EXPECT_EQ(*seeds.begin(), 24673);
    EXPECT_EQ(*seeds.rbegin(), 29285);
}

TEST(ClockSeed, LocalClockGivesFieldsInRangeAndTheLocalMonth) {
    const ClockReading clock = readLocalClock();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    EXPECT_EQ(clock.month, local.tm_mon + 1);
    EXPECT_GE(clock.seconds, 0);
    EXPECT_LE(clock.seconds, 60);
    EXPECT_GE(clock.hundredths, 0);
    EXPECT_LE(clock.hundredths, 99);
    const int seed = clockSeed();
    EXPECT_GE(seed, 24673);
    EXPECT_LE(seed, 29285);
}

} // namespace
