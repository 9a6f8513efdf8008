// Statistics and number formatting for the benchmark's Markdown tables.
#pragma once

#include <string>
#include <vector>

// The value at `fraction` (0 to 1) of the sorted values, by the nearest rank; NaN for none.
double percentile(std::vector<double> values, double fraction);
double median(const std::vector<double>& values);

// `value` through a printf pattern; "–" when it is NaN.
std::string format(const char* pattern, double value);
std::string ratio(double numerator, double denominator); // two decimals
std::string number(double value);                        // no decimals

// The processor cores this process may run on.
int coreCount();
