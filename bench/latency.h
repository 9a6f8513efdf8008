// Key-to-echo latency of the game beside the build that never sleeps, the echo floors
// and robots, interleaved round by round so that the machine's load falls on all alike.
#pragma once

// Prints the table: `keys` keys to each subject, in rounds; false when a subject did
// not answer every key or did not end as it should.
bool reportLatency(int keys);
