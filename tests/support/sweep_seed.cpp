/*
 * Picks a test's random seed from the environment or afresh, and words how to repeat the run.
 */
#include "support/sweep_seed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

unsigned sweepSeed() {
    const char* given = std::getenv("QUORBALINTH_SEED");
    if (given == nullptr || *given == '\0') {
        return std::random_device{}();
    }
    // strtoul leaves `end` at the first character it did not use: "12x" fails the test but still
    // returns 12.
    char* end = nullptr;
    const unsigned long seed = std::strtoul(given, &end, 10);
    EXPECT_EQ(*end, '\0') << "QUORBALINTH_SEED is no number: " << given;
    return static_cast<unsigned>(seed);
}

std::string seedTrace(unsigned seed) {
    const std::string number = std::to_string(seed);
    return "seed " + number + " (QUORBALINTH_SEED=" + number + " repeats the run)";
}
