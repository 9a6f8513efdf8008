// Waiting for keys: wake-ups and processor share at each of the game's waits, beside the
// build that never sleeps and bare references.
#pragma once

// The echo floor, run as a child of the benchmark: waits in poll(2) with `timeoutMs`
// (-1: for ever) and sends each key straight back in a frame, until "s".
int echoChild(int timeoutMs);

// Prints the tables; false when a measurement did not run through.
bool reportWaiting(int windowMs);
