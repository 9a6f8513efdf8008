// The seed of a sweep over random timings: the one QUORBALINTH_SEED gives, so that a failed
// run can be repeated exactly, or a fresh one. A failure names it.
#pragma once

#include <string>

unsigned sweepSeed();

// The trace a sweep's failure carries: the seed, and how to repeat it.
std::string seedTrace(unsigned seed);
