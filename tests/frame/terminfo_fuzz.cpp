// Feeds arbitrary bytes to the terminfo reader as the file of an entry and checks that an
// answer is one the bytes can give: bce only from an entry long enough to hold it, and the
// same answer with more bytes after it (extended capabilities follow the standard ones).
#include "frame/terminfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "terminfo: %s\n", what);
        std::abort();
    }
}

} // namespace

// The entry libFuzzer calls; it declares it nowhere.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<bool> bce = terminfoEntryHasBce(bytes);
    if (!bce) {
        return 0;
    }
    require(!*bce || size > 12 + 28, "bce from bytes too few to hold it");
    const std::string longer = std::string(bytes) + std::string(size % 97, '\x01');
    require(terminfoEntryHasBce(longer) == bce, "bytes after the entry change its answer");
    return 0;
}
