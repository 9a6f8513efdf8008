// Locales made for the tests with localedef (from the sources of Debian's locales package),
// in a folder of this process's own that goes when it exits: no root needed.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct GeneratedLocale {
    std::string path; // for LOCPATH; empty when the locale could not be made
    std::string name; // for LC_ALL
};

// Each made on its first call; a failure is reported to the test that asked.
const GeneratedLocale& latin1Locale(); // en_US.ISO-8859-1
const GeneratedLocale& cp1251Locale(); // ru_RU.CP1251: printable characters at 0x80 to 0x9F
const GeneratedLocale& eucJpLocale();  // ja_JP.EUC-JP, a multibyte charset

// The environment that selects `locale` for a child: LOCPATH and LC_ALL.
std::vector<std::pair<std::string, std::string>> localeEnvironment(const GeneratedLocale& locale);

// Selects `locale` for this process (LOCPATH and LC_ALL, as a child would have them)
// while it lives; the C locale again after.
struct LocaleEnvironment {
    explicit LocaleEnvironment(const GeneratedLocale& locale);
    ~LocaleEnvironment();
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;
    bool ready = false;
};
