// Every game the benchmark starts is killed and reaped when the benchmark is interrupted or dies
// on an uncaught error; the normal paths reap their games themselves.
#pragma once

#include <sys/types.h>

// Kills and reaps the guarded children on SIGINT, SIGTERM, SIGHUP and std::terminate.
void installChildGuard();

void guardChild(pid_t pid);
void releaseChild(pid_t pid); // once it has been reaped
