// Feeds arbitrary bytes to the key decoder in one piece, byte by byte, in pieces of other
// sizes and split in two at every point, and checks that each way yields the same keys and
// cursor reports, each of a form callers can read, and that the decoder's buffer stays
// small. The last byte picks the charset the keys come in: UTF-8, one of a byte a
// character, or one with characters of two and three bytes.
#include "frame/key_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

// The keys and the reports, as "row;column".
struct Decoded {
    Keys keys;
    std::vector<std::string> reports;
    bool operator==(const Decoded&) const = default;
};

constexpr Millis start = 1000;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "key decoder: %s\n", what);
        std::abort();
    }
}

// The second codes of the extended keys in the key table.
bool isExtendedCode(unsigned char code) {
    return code == 15 || (code >= 16 && code <= 25) || (code >= 30 && code <= 38) ||
           (code >= 44 && code <= 50) || (code >= 59 && code <= 68) || (code >= 71 && code <= 73) ||
           code == 75 || code == 77 || (code >= 79 && code <= 140 && code != 114);
}

bool isKeyText(const std::string& key) {
    if (key.size() == 1) {
        return key[0] != '\0';
    }
    return key.size() == 2 && key[0] == '\0' && isExtendedCode(static_cast<unsigned char>(key[1]));
}

void takeKeys(KeyDecoder& decoder, Millis now, Decoded& decoded) {
    DecodedKey next = decoderNext(decoder, now);
    for (; next.status == KeyStatus::key; next = decoderNext(decoder, now)) {
        require(isKeyText(next.key), "a key text of a form callers cannot read");
        decoded.keys.push_back(next.key);
    }
    while (const std::optional<CursorReport> report = decoderNextReport(decoder)) {
        require(report->row >= 2 && report->column >= 1, "a report that is no cursor position");
        decoded.reports.push_back(std::to_string(report->row) + ";" +
                                  std::to_string(report->column));
    }
    require(decoder.pending.size() <= decoderPendingLimit, "pending grew past its limit");
    require(next.status == KeyStatus::none
                ? decoder.pending.empty()
                : next.askAgainIn > 0 && next.askAgainIn <= sequenceTimeout,
            "a time to ask again that does not fit what is pending");
}

void settle(KeyDecoder& decoder, Millis now, Decoded& decoded) {
    takeKeys(decoder, now + sequenceTimeout, decoded);
    require(decoder.pending.empty(), "something pending after the timeout");
}

// 0: UTF-8. 1: a byte a character, those from 0xA0 on keys. 2: as 1, but from 0xA1 on
// each starts a character of two bytes, and 0x8F one of three, as in EUC.
KeyCharset charsetFor(unsigned char choice) {
    KeyCharset charset;
    if (choice % 3 == 0) {
        return charset;
    }
    charset.utf8 = false;
    for (std::size_t i = 0x20; i < charset.high.size(); ++i) {
        charset.high[i].code = static_cast<short>(0x80 + i);
    }
    if (choice % 3 == 2) {
        for (std::size_t i = 0x21; i < charset.high.size(); ++i) {
            charset.high[i].length = 2;
        }
        charset.high[0x0F].length = 3;
    }
    return charset;
}

KeyCharset charset; // the current input's

// Feeds `bytes` in pieces of `piece` bytes, `gap` ms apart, taking keys after each piece.
Decoded decodeInPieces(std::string_view bytes, std::size_t piece, Millis gap) {
    KeyDecoder decoder;
    decoder.charset = charset;
    Decoded keys;
    Millis now = start;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        decoderFeed(decoder, bytes.substr(at, piece), now);
        takeKeys(decoder, now, keys);
        now += gap;
    }
    settle(decoder, now, keys);
    return keys;
}

// Feeds the two halves of `bytes` split at `at`, taking keys only at the end.
Decoded decodeSplit(std::string_view bytes, std::size_t at) {
    KeyDecoder decoder;
    decoder.charset = charset;
    Decoded keys;
    decoderFeed(decoder, bytes.substr(0, at), start);
    decoderFeed(decoder, bytes.substr(at), start + escapeTimeout - 1);
    settle(decoder, start + escapeTimeout - 1, keys);
    return keys;
}

} // namespace

// The entry libFuzzer calls; it declares it nowhere.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The last byte picks the charset (and is decoded too, so that the seeds stay whole).
    charset = charsetFor(size == 0 ? 0 : data[size - 1]);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Decoded whole = decodeInPieces(bytes, bytes.size() + 1, 0);
    constexpr std::size_t pieces[] = {1, 2, 3, 7};
    for (const std::size_t piece : pieces) {
        require(decodeInPieces(bytes, piece, escapeTimeout - 1) == whole,
                "pieces decode differently from the whole");
    }
    if (bytes.size() <= 64) {
        for (std::size_t at = 1; at < bytes.size(); ++at) {
            require(decodeSplit(bytes, at) == whole, "a split decodes differently");
        }
    }
    // With the timeout passing between bytes the keys may differ, but must still be sound.
    decodeInPieces(bytes, 1, escapeTimeout);
    return 0;
}
