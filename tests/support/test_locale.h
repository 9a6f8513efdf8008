// A Latin-1 locale made for the tests with localedef (from the sources of Debian's locales
// package), in a folder of this process's own that goes when it exits: no root needed.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct GeneratedLocale {
    std::string path; // for LOCPATH; empty when the locale could not be made
    std::string name; // for LC_ALL
};

// Made on the first call; a failure is reported to the test that asked.
const GeneratedLocale& latin1Locale();

// The environment that selects `locale` for a child: LOCPATH and LC_ALL.
std::vector<std::pair<std::string, std::string>> localeEnvironment(const GeneratedLocale& locale);

// Selects the Latin-1 locale for this process (LOCPATH and LC_ALL, as a child would have
// them) while it lives; the C locale again after.
struct Latin1Environment {
    Latin1Environment();
    ~Latin1Environment();
    Latin1Environment(const Latin1Environment&) = delete;
    Latin1Environment& operator=(const Latin1Environment&) = delete;
    bool ready = false;
};
