/*
 * Turns measured doubles into table text, with NaN as the mark for a missing figure: percentile
 * gives it for an empty set and format prints it as a dash.
 */
#include "report_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sched.h>

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // Ranks count from 1: 10 values at 0.99 give ceil(9.9) = 10, the largest. Fraction 0 gives
    // rank 0, which the clamp lifts to 1.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}

std::string format(const char* pattern, double value) {
    if (std::isnan(value)) {
        return "–";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string ratio(double numerator, double denominator) {
    // A NaN denominator fails this comparison as well and gives the dash.
    return denominator > 0 ? format("%.2f", numerator / denominator) : "–";
}

std::string number(double value) {
    return format("%.0f", value);
}

int coreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    return CPU_COUNT(&set);
}
