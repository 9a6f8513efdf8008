// System calls per key: strace counts what each subject calls over 100 keys and over
// 500 in the same place, and the difference over 400 is what a key costs, free of
// start-up, ending and the attaching.
#pragma once

inline constexpr const char* straceBinary = "/usr/bin/strace";

// Prints the table; false when a subject could not be counted.
bool reportSyscalls();
