/*
 * Makes locales on demand by running localedef, and selects them through LOCPATH and LC_ALL. All
 * share one folder, created at the first request and deleted by an exit handler. Each accessor
 * keeps its result in a function static, a failure included, so it tries only once per process. A
 * failed locale has an empty path, which LocaleEnvironment checks before it sets anything.
 */
#include "support/test_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t maker = 0;
std::string folder; // holds every locale made

// At exit, unless in a child (a death test's) that inherited the folder.
void removeFolder() {
    if (getpid() == maker) {
        std::filesystem::remove_all(folder);
    }
}

bool makeFolder() {
    if (!folder.empty()) {
        return true;
    }
    std::string path = testing::TempDir() + "quorbalinth-locale-XXXXXX";
    // mkdtemp replaces the six X in place, so `path` holds the real name afterwards.
    if (mkdtemp(path.data()) == nullptr) {
        return false;
    }
    folder = path;
    maker = getpid();
    std::atexit(removeFolder);
    return true;
}

// Runs localedef; true when it made the locale.
bool runLocaledef(const char* input, const char* charmap, const std::string& output) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The output name contains a slash, which makes localedef write a folder there and not
        // touch the system's locale archive.
        execlp("localedef", "localedef", "-i", input, "-f", charmap, output.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

GeneratedLocale makeLocale(const char* input, const char* charmap) {
    GeneratedLocale locale{{}, std::string(input) + "." + charmap};
    if (!makeFolder()) {
        ADD_FAILURE() << "cannot make a folder for the locales";
    } else if (!runLocaledef(input, charmap, folder + "/" + locale.name)) {
        ADD_FAILURE() << "localedef cannot make " << locale.name
                      << " (the locales package provides its sources)";
    } else {
        // The folder above the locale, because the C library looks inside LOCPATH for the name in
        // LC_ALL.
        locale.path = folder;
    }
    return locale;
}

} // namespace

const GeneratedLocale& latin1Locale() {
    static const GeneratedLocale locale = makeLocale("en_US", "ISO-8859-1");
    return locale;
}

const GeneratedLocale& cp1251Locale() {
    static const GeneratedLocale locale = makeLocale("ru_RU", "CP1251");
    return locale;
}

const GeneratedLocale& eucJpLocale() {
    static const GeneratedLocale locale = makeLocale("ja_JP", "EUC-JP");
    return locale;
}

std::vector<std::pair<std::string, std::string>> localeEnvironment(const GeneratedLocale& locale) {
    return {{"LOCPATH", locale.path}, {"LC_ALL", locale.name}};
}

LocaleEnvironment::LocaleEnvironment(const GeneratedLocale& locale) {
    ready = !locale.path.empty();
    if (ready) {
        setenv("LOCPATH", locale.path.c_str(), 1);
        setenv("LC_ALL", locale.name.c_str(), 1);
    }
}

LocaleEnvironment::~LocaleEnvironment() {
    unsetenv("LOCPATH");
    unsetenv("LC_ALL");
    // Removing the variables does not change a locale already selected with setlocale, so that is
    // set back as well.
    std::setlocale(LC_CTYPE, "C");
}
