// Byte sizes for tick labels and table cells, transfer rates that stay
// finite whatever the elapsed time, and lengths of time with a unit.
#ifndef KDMA_REPORT_UNITS_H
#define KDMA_REPORT_UNITS_H

#include <cstdint>
#include <string>

// Elapsed times below this count as this long.
constexpr double kShortestElapsedSeconds = 1e-9;

// "64 B", "1000 B", "4 KiB", "1.5 MiB", "64 MiB": bytes below 1024 as they
// are, larger sizes in the largest binary unit (up to EiB) that keeps the
// figure at least 1, to three significant digits with trailing zeros
// dropped; whole multiples of the unit show exactly.
std::string FormatByteSize(uint64_t bytes);

// bytes / max(seconds, kShortestElapsedSeconds) / 1e6; 0 when no bytes
// moved. Never infinite or NaN: a NaN time counts as the shortest too.
double RateMBps(uint64_t bytes, double seconds);

// "100us", "500ms", "90s", "30m", "24h", "7d": a number (fractions and exponents
// allowed) and one of the units us, ms, s, m, h, d, as *seconds; false for any
// other text, a bare number too, which its caller reads in its own unit.
// The number is not checked beyond being finite.
bool ParseDurationWithUnit(const std::string& text, double* seconds);

#endif
