// The terminfo reader: where curses looks for a terminal's compiled entry, and the
// entry's header and booleans read as untrusted bytes.
#include "frame/terminfo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int legacyMagic = 0432;
constexpr int wideNumbersMagic = 01036; // the same layout, its numbers of 32 bits
constexpr std::size_t headerBytes = 12; // six shorts
// bce's place among the booleans, in the order every compiled entry keeps them.
constexpr std::size_t bceIndex = 28;
// No compiled entry is larger (term(5)): a larger file is none, and is not read.
constexpr std::size_t largestEntry = 32768;

constexpr std::array<std::string_view, 3> systemDirectories = {"/etc/terminfo", "/lib/terminfo",
                                                               "/usr/share/terminfo"};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// ---- The compiled entry

// The little-endian signed short at `at`, which must lie inside `bytes`.
int shortAt(std::string_view bytes, std::size_t at) {
    const int value =
        static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    return value >= 0x8000 ? value - 0x10000 : value;
}

// ---- Finding and reading the file

// A name that stays one file name inside the directory it is looked for in.
bool staysInItsDirectory(std::string_view term) {
    return !term.empty() && term != "." && term != ".." && term.find('/') == std::string::npos;
}

// The directories to look in, in order, each once.
std::vector<std::string> searchDirectories(const TerminfoPlaces& places) {
    std::vector<std::string> directories;
    auto add = [&directories](std::string_view directory) {
        if (!directory.empty() &&
            std::find(directories.begin(), directories.end(), directory) == directories.end()) {
            directories.emplace_back(directory);
        }
    };
    add(places.terminfo);
    if (!places.home.empty()) {
        add(places.home + "/.terminfo");
    }
    const std::string_view list = places.terminfoDirs;
    for (std::size_t start = 0; !list.empty();) {
        const std::size_t colon = list.find(':', start);
        const std::string_view directory = list.substr(start, colon - start);
        if (directory.empty()) {
            std::for_each(systemDirectories.begin(), systemDirectories.end(), add);
        } else {
            add(directory);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    std::for_each(systemDirectories.begin(), systemDirectories.end(), add);
    return directories;
}

// Up to `limit` bytes from `fd`; nullopt when a read fails.
std::optional<std::string> readUpTo(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The bytes of the file at `path` when it is a regular file no larger than an entry can
// be. Opened without waiting, so that a FIFO there cannot hold the game up; a device or a
// directory is never read. A file whose size changes while it is read is none.
std::optional<std::string> readEntryFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<std::size_t>(status.st_size) <= largestEntry) {
        const auto size = static_cast<std::size_t>(status.st_size);
        bytes = readUpTo(fd, size + 1); // one more tells a file that has grown
        if (bytes && bytes->size() != size) {
            bytes.reset();
        }
    }
    close(fd);
    return bytes;
}

} // namespace

TerminfoPlaces terminfoPlacesFromEnvironment() {
    return {environment("TERM"), environment("TERMINFO"), environment("HOME"),
            environment("TERMINFO_DIRS")};
}

std::optional<bool> terminfoEntryHasBce(std::string_view entry) {
    if (entry.size() < headerBytes) {
        return std::nullopt;
    }
    const int magic = shortAt(entry, 0);
    if (magic != legacyMagic && magic != wideNumbersMagic) {
        return std::nullopt;
    }
    // The sizes of the names and the booleans in bytes, the counts of numbers and of
    // strings, the size of the string table.
    std::array<std::size_t, 5> sizes{};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int size = shortAt(entry, 2 * (i + 1));
        if (size < 0) {
            return std::nullopt;
        }
        sizes[i] = static_cast<std::size_t>(size);
    }
    const auto [names, booleans, numbers, strings, table] = sizes;
    const std::size_t numberBytes = magic == wideNumbersMagic ? 4 : 2;
    std::size_t end = headerBytes + names + booleans;
    end += end % 2; // the numbers start on an even byte
    end += numbers * numberBytes + strings * 2 + table;
    if (end > entry.size()) {
        return std::nullopt;
    }
    return booleans > bceIndex && entry[headerBytes + names + bceIndex] == 1;
}

bool terminfoErasesInColour(const TerminfoPlaces& places) {
    const std::string& term = places.term;
    if (!staysInItsDirectory(term)) {
        return false;
    }
    // Under the first character, and under its code in hexadecimal where the file
    // system ignores case.
    constexpr std::string_view hexDigits = "0123456789abcdef";
    const auto first = static_cast<unsigned char>(term[0]);
    const std::array<std::string, 2> subdirectories = {
        std::string(1, term[0]), {hexDigits[first >> 4], hexDigits[first & 15]}};
    for (const std::string& directory : searchDirectories(places)) {
        for (const std::string& subdirectory : subdirectories) {
            std::string path = directory;
            path.append("/").append(subdirectory).append("/").append(term);
            const std::optional<std::string> bytes = readEntryFile(path);
            if (!bytes) {
                continue;
            }
            if (const std::optional<bool> bce = terminfoEntryHasBce(*bytes)) {
                return *bce;
            }
        }
    }
    return false;
}
