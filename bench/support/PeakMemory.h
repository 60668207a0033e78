#pragma once

// The peak resident memory of this process since the last reset, so that a
// figure covers one operation and not what the benchmark did before it. The
// peak includes the pages of the program's libraries (Qt, OpenSSL, ICU,
// SQLite) that the process had resident already; PeakGrowthMiB is what the
// operation added on top of the resident set it started with.
void ResetPeakMemory();
double PeakMemoryMiB();
double PeakGrowthMiB();
