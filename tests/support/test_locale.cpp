#include "support/test_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs localedef; true when it made the locale.
bool runLocaledef(const std::string& output) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("localedef", "localedef", "-i", "en_US", "-f", "ISO-8859-1", output.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

GeneratedLocale makeLatin1() {
    std::string folder = testing::TempDir() + "quorbalinth-locale-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the locale";
        return {};
    }
    const GeneratedLocale locale{folder, "en_US.ISO-8859-1"};
    if (!runLocaledef(folder + "/" + locale.name)) {
        ADD_FAILURE() << "localedef cannot make " << locale.name
                      << " (the locales package provides its sources)";
        return {};
    }
    return locale;
}

pid_t maker = 0;

// At exit, unless in a child (a death test's) that inherited it.
void removeLatin1() {
    if (getpid() == maker && !latin1Locale().path.empty()) {
        std::filesystem::remove_all(latin1Locale().path);
    }
}

} // namespace

const GeneratedLocale& latin1Locale() {
    static const GeneratedLocale locale = makeLatin1();
    // Registered once the locale is made, so that it runs before the locale is destroyed.
    static const bool removed = [] {
        maker = getpid();
        return std::atexit(removeLatin1) == 0;
    }();
    static_cast<void>(removed);
    return locale;
}

std::vector<std::pair<std::string, std::string>> localeEnvironment(const GeneratedLocale& locale) {
    return {{"LOCPATH", locale.path}, {"LC_ALL", locale.name}};
}

Latin1Environment::Latin1Environment() {
    const GeneratedLocale& locale = latin1Locale();
    ready = !locale.path.empty();
    if (ready) {
        setenv("LOCPATH", locale.path.c_str(), 1);
        setenv("LC_ALL", locale.name.c_str(), 1);
    }
}

Latin1Environment::~Latin1Environment() {
    unsetenv("LOCPATH");
    unsetenv("LC_ALL");
    std::setlocale(LC_CTYPE, "C");
}
