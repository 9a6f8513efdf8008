/*
 * Pins the random source to exact values on the whole way from clock to digit. A clock reading
 * becomes an integer seed, the seed's bit pattern as a double replaces the upper 16 of the 24
 * state bits, and each draw steps the state before scaling it. Some tests pass a RandomSource of
 * their own; calls without one work on the shared randomSource, so its starting state matters
 * there.
 */
#include "game/random_source.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(RandomSource, NeverReseededStartsFromItsFixedState) {
    RandomSource source;
    EXPECT_EQ(source.state, 0x050000u);
    const struct {
        std::uint32_t state;
        double fraction;
    } steps[] = {{11837123, 0.705547511577606201171875}, // exact: the state over 2^24
                 {8949370, 0.53342401981353759765625},
                 {9722709, 0.579518616199493408203125}};
    for (const auto& step : steps) {
        const double fraction = nextFraction(source);
        EXPECT_EQ(source.state, step.state);
        EXPECT_EQ(fraction, step.fraction);
    }
}

TEST(RandomSource, FirstGameOfARunDrawsTheCodeFromTheClockSeed) {
    // The fresh state 0x050000 has a low byte of 0, and reseed keeps that byte: a state left by
    // another test could change 0x19DA00 and the draws after it.
    randomSource = RandomSource{};
    const int seed = clockSeedFor({.seconds = 37, .hundredths = 0, .month = 12});
    EXPECT_EQ(seed, 26980);
    reseed(seed);
    EXPECT_EQ(randomSource.state, 0x19DA00u);

    const struct {
        std::uint32_t state;
        int digit;
    } draws[] = {{0x5E10C3, 4}, {0xD4387A, 8}, {0xD95D55, 8}, {0x031AC4, 1}};
    // Four draws spell the code 4881. For the first, 9 x 0x5E10C3 / 2^24 is about 3.31, cut to 3,
    // and 1 is added.
    for (const auto& draw : draws) {
        EXPECT_EQ(pickOneTo(9), draw.digit);
        EXPECT_EQ(randomSource.state, draw.state);
    }
}

// The key is the top 16 bits of the double XORed with the next 16: 26980.0 begins 0x40DA5900,
// which gives 0x19DA above the kept 0xAB.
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

TEST(RandomSource, PickOneToSplitsTheStatesIntoKEqualParts) {
    const struct {
        // The state before the call. A pick steps first and scales the result, so the boundary
        // under test is in `state`.
        std::uint32_t from;
        int k;
        std::uint32_t state; // after the step
        int result;
    } cases[] = {
        {0xCDF641, 9, 0x000000, 1},
        {0x05D454, 9, 0x1C71C7, 1}, // 9 x 0x1C71C7 is 2^24 - 1
        {0x0F05A9, 9, 0x1C71C8, 2},
        {0xC4C4EC, 9, 0xFFFFFF, 9},
        // For hint positions: 1 + the top two bits of the state.
        {0xCDF641, 4, 0x000000, 1},
        {0x04C4EC, 4, 0x3FFFFF, 1},
        {0x0DF641, 4, 0x400000, 2},
        {0x44C4EC, 4, 0x7FFFFF, 2},
        {0x4DF641, 4, 0x800000, 3},
        {0x84C4EC, 4, 0xBFFFFF, 3},
        {0x8DF641, 4, 0xC00000, 4},
        {0xC4C4EC, 4, 0xFFFFFF, 4},
    };
    for (const auto& c : cases) {
        RandomSource source{.state = c.from};
        EXPECT_EQ(pickOneTo(source, c.k), c.result) << std::hex << c.from << " k " << c.k;
        EXPECT_EQ(source.state, c.state) << std::hex << c.from;
    }
}

// The seed is the sum of two two-digit texts, each read as a 16-bit number with its first
// character in the low byte: "37" is 0x3733, "12" is 0x3231, and 0x6964 is 26980.
TEST(ClockSeed, ReadsSecondsRoundedOnTheHundredthsAndTheMonth) {
    const struct {
        ClockReading clock;
        int seed;
    } cases[] = {
        {{.seconds = 37, .hundredths = 0, .month = 12}, 26980},
        {{.seconds = 36, .hundredths = 50, .month = 12}, 26980},
        {{.seconds = 37, .hundredths = 49, .month = 12}, 26980},
        {{.seconds = 0, .hundredths = 0, .month = 10}, 24673},  // smallest
        {{.seconds = 59, .hundredths = 0, .month = 9}, 29285},  // largest
        {{.seconds = 59, .hundredths = 49, .month = 9}, 29285}, // not yet rounded up
        {{.seconds = 59, .hundredths = 50, .month = 9}, 26976}, // "00" and "09"
        {{.seconds = 59, .hundredths = 99, .month = 1}, 24928}, // "00" and "01"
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
    // Equal sums of tens and of ones share a seed: 18 values where the tens add up to 0, 19 for
    // each sum from 1 to 5, and 12 for 6.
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
