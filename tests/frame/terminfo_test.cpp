// The terminfo reader: bce read from compiled entries, built here byte by byte and taken
// from the system's database; the places searched, in their order; and files that are no
// entry, or no file at all, where TERMINFO or TERM point.
#include "frame/terminfo.h"

#include "support/pty_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int legacyMagic = 0432;
constexpr int wideNumbersMagic = 01036;
constexpr std::size_t bceIndex = 28;

void appendShort(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// A compiled entry as term(5) lays it out. `bce` is the byte at bce's place: 1 true, 0
// false, 0xFE cancelled.
struct Entry {
    int magic = legacyMagic;
    std::string names = "qrbln-test|a terminal made for a test";
    int booleans = 38;
    unsigned char bce = 1;
    int numbers = 15;
    int strings = 40;
    int table = 33;

    std::string bytes() const {
        std::string out;
        for (const int value :
             {magic, static_cast<int>(names.size()) + 1, booleans, numbers, strings, table}) {
            appendShort(out, value);
        }
        out += names;
        out += '\0';
        for (int i = 0; i < booleans; ++i) {
            out += static_cast<char>(static_cast<std::size_t>(i) == bceIndex ? bce : i % 2);
        }
        if (out.size() % 2 != 0) {
            out += '\0';
        }
        const std::size_t numberBytes = magic == wideNumbersMagic ? 4 : 2;
        out.append(static_cast<std::size_t>(numbers) * numberBytes, '\x50');
        for (int i = 0; i < strings; ++i) {
            appendShort(out, i % 3 == 0 ? -1 : i % table);
        }
        out.append(static_cast<std::size_t>(table), 'x');
        return out;
    }
};

// The bytes in a buffer of their own size, so that a read past them is caught.
std::optional<bool> hasBce(const std::string& bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    return terminfoEntryHasBce(std::string_view(exact.data(), exact.size()));
}

std::string withShort(std::string bytes, std::size_t at, int value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    return bytes;
}

TEST(Terminfo, ReadsBceInBothFormats) {
    Entry oddNames; // 12 + 37 + 38 bytes before the numbers: a byte of padding
    oddNames.names = "qrbln-test|a terminal made for a tes";
    struct Case {
        const char* name;
        Entry entry;
        bool bce;
    };
    const Case cases[] = {
        {"legacy, with bce", {}, true},
        {"legacy, without", Entry{.bce = 0}, false},
        {"legacy, bce cancelled", Entry{.bce = 0xFE}, false},
        {"legacy, 29 booleans, the last bce", Entry{.booleans = 29}, true},
        {"legacy, 28 booleans, none bce", Entry{.booleans = 28}, false},
        {"legacy, a byte of padding before the numbers", oddNames, true},
        {"32-bit numbers, with bce", Entry{.magic = wideNumbersMagic}, true},
        {"32-bit numbers, without", Entry{.magic = wideNumbersMagic, .bce = 0}, false},
        {"nothing but names and booleans", Entry{.numbers = 0, .strings = 0, .table = 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasBce(c.entry.bytes()), std::optional<bool>(c.bce));
    }
    // Extended capabilities may follow the standard ones.
    EXPECT_EQ(hasBce(Entry{}.bytes() + std::string(300, '\x7f')), std::optional<bool>(true));
}

// Each is no entry: nothing is read outside the bytes, and bce is never taken from them.
std::vector<std::pair<const char*, std::string>> brokenEntries() {
    const std::string good = Entry{}.bytes();
    const std::string wide = Entry{.magic = wideNumbersMagic}.bytes();
    return {
        {"empty", ""},
        {"a header cut short", good.substr(0, 11)},
        {"the header alone", good.substr(0, 12)},
        {"a wrong magic number", withShort(good, 0, 0433)},
        {"the magic number's bytes swapped", withShort(good, 0, 0x1A01)},
        {"a negative count", withShort(good, 6, -1)},
        {"names past the end", withShort(good, 2, 30000)},
        {"bce inside the bytes, the booleans past the end",
         good.substr(0, 12 + Entry{}.names.size() + 1 + 30)},
        {"numbers past the end", withShort(good, 6, 2000)},
        {"strings past the end", withShort(good, 8, 2000)},
        {"the string table one byte short", good.substr(0, good.size() - 1)},
        {"32-bit numbers, their section read as shorts", wide.substr(0, good.size())},
    };
}

TEST(Terminfo, TakesBytesThatAreNoEntryAsNone) {
    for (const auto& [name, bytes] : brokenEntries()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hasBce(bytes), std::nullopt);
    }
    // An entry cut anywhere before its end.
    const std::string good = Entry{.magic = wideNumbersMagic}.bytes();
    for (std::size_t size = 0; size < good.size(); ++size) {
        ASSERT_EQ(hasBce(good.substr(0, size)), std::nullopt) << size << " bytes";
    }
}

// A directory tree of its own for entries, removed afterwards.
struct Tree {
    std::string root;

    Tree() {
        std::string pattern = testing::TempDir() + "terminfo-XXXXXX";
        root = mkdtemp(pattern.data()) != nullptr ? pattern : "";
        EXPECT_FALSE(root.empty());
    }
    ~Tree() { fs::remove_all(root); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    std::string path(std::string_view relative) const { return root + "/" + std::string(relative); }

    // Writes `bytes` at `relative`, making its directories.
    void put(std::string_view relative, const std::string& bytes) const {
        const std::string full = path(relative);
        fs::create_directories(fs::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << bytes;
    }
};

// What terminfoErasesInColour answers in a child process, given 5 seconds: 1 or 0, or -1
// when it hung or crashed.
int erasesInColour(const TerminfoPlaces& places) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(terminfoErasesInColour(places) ? 1 : 0);
    }
    const int status = waitWithoutReading(pid, 5000);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : -1;
}

const std::string withBce = Entry{}.bytes();
const std::string withoutBce = Entry{.bce = 0}.bytes();

// Whether the system's own directories hold an entry named `term`, as the tests' rows
// that read them need.
bool systemHasEntry(const std::string& term) {
    char hex[3] = {};
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
    for (const char* directory : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        for (const std::string& subdirectory : {std::string(1, term[0]), std::string(hex)}) {
            if (fs::is_regular_file(fs::path(directory) / subdirectory / term)) {
                return true;
            }
        }
    }
    return false;
}

// TERMINFO, ~/.terminfo, TERMINFO_DIRS in its order, then the system's directories; the
// first entry found decides, under the first character or its code in hexadecimal. Files
// that are no entry are passed over. The system's entries without bce are found before one
// with bce that stands after them, so that finding none fails; a system without the
// entries skips their rows.
TEST(Terminfo, FindsTheEntryWhereCursesLooksForIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // path in the tree, bytes
        TerminfoPlaces places;                                  // "@" stands for the tree's root
        int erases;
        bool systemsEntry = false; // the system's directories must hold the entry
    };
    const Case cases[] = {
        {"in TERMINFO", {{"ti/q/qrbln-test", withBce}}, {"qrbln-test", "@/ti", "", ""}, 1},
        {"under the first character in hexadecimal",
         {{"ti/71/qrbln-test", withBce}},
         {"qrbln-test", "@/ti", "", ""},
         1},
        {"in ~/.terminfo",
         {{"home/.terminfo/q/qrbln-test", withBce}},
         {"qrbln-test", "", "@/home", ""},
         1},
        {"in the second directory of TERMINFO_DIRS",
         {{"b/q/qrbln-test", withBce}},
         {"qrbln-test", "", "", "@/a:@/b"},
         1},
        {"TERMINFO before ~/.terminfo",
         {{"ti/q/qrbln-test", withoutBce}, {"home/.terminfo/q/qrbln-test", withBce}},
         {"qrbln-test", "@/ti", "@/home", ""},
         0},
        {"~/.terminfo before TERMINFO_DIRS",
         {{"home/.terminfo/q/qrbln-test", withoutBce}, {"a/q/qrbln-test", withBce}},
         {"qrbln-test", "", "@/home", "@/a"},
         0},
        {"TERMINFO_DIRS before the system's",
         {{"a/x/xterm-256color", withoutBce}},
         {"xterm-256color", "", "", "@/a"},
         0},
        {"an empty element of TERMINFO_DIRS names the system's, in its place",
         {{"b/x/xterm-256color", withoutBce}},
         {"xterm-256color", "", "", ":@/b"},
         1,
         true},
        {"a last empty element",
         {{"b/x/xterm-256color", withoutBce}},
         {"xterm-256color", "", "", "@/b:"},
         0},
        {"a file that is no entry, passed over",
         {{"ti/x/xterm-256color", "garbage"}},
         {"xterm-256color", "@/ti", "", ""},
         1,
         true},
        {"the system's xterm-256color", {}, {"xterm-256color", "", "", ""}, 1, true},
        {"the system's xterm, of 16-bit numbers", {}, {"xterm", "", "", ""}, 1, true},
        {"the system's linux", {}, {"linux", "", "", ""}, 1, true},
        {"the system's screen",
         {{"after/s/screen", withBce}},
         {"screen", "", "", ":@/after"},
         0,
         true},
        {"the system's screen-256color",
         {{"after/s/screen-256color", withBce}},
         {"screen-256color", "", "", ":@/after"},
         0,
         true},
        {"the system's tmux-256color",
         {{"after/t/tmux-256color", withBce}},
         {"tmux-256color", "", "", ":@/after"},
         0,
         true},
        {"no entry anywhere", {}, {"qrbln-none", "", "", ""}, 0},
        {"TERM unset", {}, {"", "", "", ""}, 0},
    };
    std::string missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.systemsEntry && !systemHasEntry(c.places.term)) {
            missing += std::string("\n  ") + c.name;
            continue;
        }
        const Tree tree;
        for (const auto& [path, bytes] : c.files) {
            tree.put(path, bytes);
        }
        TerminfoPlaces places = c.places;
        for (std::string* value : {&places.terminfo, &places.home, &places.terminfoDirs}) {
            for (std::size_t at = value->find('@'); at != std::string::npos;
                 at = value->find('@', at + tree.root.size())) {
                value->replace(at, 1, tree.root);
            }
        }
        EXPECT_EQ(erasesInColour(places), c.erases);
    }
    if (!missing.empty()) {
        GTEST_SKIP() << "the system's terminfo directories lack the entries of" << missing;
    }
}

// What TERMINFO or TERM point at is outside input: no file there hangs the game or
// crashes it, and none of them is taken for an entry with bce. A name never leads out of
// the directory it is looked for in.
TEST(Terminfo, TakesWhatIsNoEntryAsLackingBce) {
    const Tree tree;
    const TerminfoPlaces inTree{"qrbln-test", tree.path("ti"), "", ""};
    const std::string place = "ti/q/qrbln-test";
    for (const auto& [name, bytes] : brokenEntries()) {
        SCOPED_TRACE(name);
        tree.put(place, bytes);
        EXPECT_EQ(erasesInColour(inTree), 0);
    }
    fs::remove(tree.path(place));

    struct Case {
        const char* name;
        void (*make)(const std::string& file); // the thing at the entry's place
    };
    const Case cases[] = {
        {"a directory", [](const std::string& file) { fs::create_directory(file); }},
        {"a FIFO", [](const std::string& file) { mkfifo(file.c_str(), 0600); }},
        {"a device", [](const std::string& file) { fs::create_symlink("/dev/zero", file); }},
        {"a file of 64 MiB that starts as an entry with bce",
         [](const std::string& file) {
             std::ofstream(file, std::ios::binary) << withBce;
             fs::resize_file(file, std::uintmax_t{64} << 20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(tree.path(place));
        EXPECT_EQ(erasesInColour(inTree), 0);
        fs::remove_all(tree.path(place));
    }

    // Names that would lead elsewhere, with an entry with bce where they would lead.
    tree.put("walk", withBce);
    tree.put("ti/walk", withBce);
    tree.put("ti/q/q/qrbln-test", withBce);
    fs::create_directories(tree.path("ti/sub/2e"));
    for (const char* term : {"../../walk", "../walk", "q/qrbln-test", "/etc/passwd", "..", "."}) {
        SCOPED_TRACE(term);
        EXPECT_EQ(erasesInColour({term, tree.path("ti/sub"), "", tree.path("ti")}), 0);
    }
}

} // namespace
