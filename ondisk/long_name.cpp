// SPDX-License-Identifier: MIT
#include "ondisk/long_name.h"

#include <cstring>
#include <vector>

#include "ondisk/bytes.h"
#include "ondisk/code_page.h"
#include "ondisk/directory_entry.h"
#include "ondisk/typed_name.h"

namespace dos {

namespace {

// A long-name entry: byte 0 the ordinal, 11 the attributes (0Fh), 12 the
// type (0 for a name part), 13 the checksum, 26-27 a start cluster that is
// always 0, and the 13 characters at these offsets.
constexpr std::size_t partType = 12;
constexpr std::size_t partChecksum = 13;
constexpr std::size_t partCluster = 26;
constexpr std::array<std::size_t, longNameCharactersPerEntry> characterOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                                                  18, 20, 22, 24, 28, 30};

bool isNamePart(const std::uint8_t* e) {
    return (e[entryAttributes] & 0x3F) == longNameAttributes && e[partType] == 0 && load16(e + partCluster) == 0;
}

// One entry's characters, appended to `name`. The name ends at a 0000h
// character (what follows it is padding); true when it ended here.
bool appendPart(const std::uint8_t* e, std::u16string& name) {
    for (std::size_t offset : characterOffsets) {
        const char16_t c = load16(e + offset);
        if (c == 0) return true;
        name += c;
    }
    return false;
}

bool forbiddenInLongName(char32_t c) {
    return c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<int>(c)) != nullptr);
}

// UTF-16 as UTF-8; empty when a character cannot be decoded or no long
// name may hold it.
std::optional<std::string> decodeName(const std::u16string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFF || c == 0xFFFE) {
            return std::nullopt;
        }
        if (forbiddenInLongName(c)) return std::nullopt;
        appendUtf8(out, c);
    }
    return out;
}

std::uint8_t checksumWithFirst(const std::uint8_t* name11, std::uint8_t first) {
    std::uint8_t name[11];
    std::memcpy(name, name11, 11);
    name[0] = first;
    return shortNameChecksum(name);
}

// The chain of live entries before the live short entry at `index`.
std::optional<LongName> liveChain(std::span<const std::uint8_t> directory, std::size_t index) {
    LongName chain;
    chain.checksum = shortNameChecksum(directory.data() + index * entrySize);
    for (std::size_t ordinal = 1; ordinal <= maxLongNameEntries && ordinal <= index; ++ordinal) {
        const std::uint8_t* e = directory.data() + (index - ordinal) * entrySize;
        if (!isNamePart(e) || e[partChecksum] != chain.checksum) return std::nullopt;
        if ((e[0] & ~lastLongNameEntry) != ordinal) return std::nullopt;
        const bool last = (e[0] & lastLongNameEntry) != 0;
        const bool ended = appendPart(e, chain.characters);
        // Only the farthest part may hold the end of the name.
        if (ended && !last) return std::nullopt;
        if (last) {
            chain.firstEntry = index - ordinal;
            chain.entryCount = ordinal;
            return chain;
        }
    }
    return std::nullopt;
}

// The 8.3 byte a long name's character becomes; empty when any byte may
// stand for it (a character code page 850 lacks, which writers spell
// differently).
std::optional<std::uint8_t> shortFormOf(char16_t c) {
    if (c < 0x80) {
        if (std::strchr("+,;=[]", c) != nullptr) return std::uint8_t{'_'};
        return static_cast<std::uint8_t>(upperCharacter(c));
    }
    const std::optional<std::uint8_t> byte = codePage850Byte(c);
    if (!byte) return std::nullopt;
    return upperCodePage850(*byte);
}

// True when the short entry's extension is what the long name's gives: the
// characters after its last dot (leading dots do not count), blanks
// dropped, at most three.
bool extensionFits(const std::uint8_t* shortEntry, const std::u16string& name) {
    const std::size_t start = name.find_first_not_of(u'.');
    const std::size_t dot = start == std::u16string::npos ? std::u16string::npos : name.rfind(u'.');
    std::vector<char16_t> extension;
    if (dot != std::u16string::npos && dot >= start)
        for (std::size_t i = dot + 1; i < name.size() && extension.size() < 3; ++i)
            if (name[i] != u' ') extension.push_back(name[i]);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint8_t have = shortEntry[8 + i];
        if (i >= extension.size()) {
            if (have != ' ') return false;
            continue;
        }
        const std::optional<std::uint8_t> want = shortFormOf(extension[i]);
        if (want && *want != have) return false;
    }
    return true;
}

// The chain of erased entries before the erased short entry at `index`.
std::optional<LongName> erasedChain(std::span<const std::uint8_t> directory, std::size_t index) {
    LongName chain;
    std::size_t count = 0;
    bool ended = false;
    while (count < maxLongNameEntries && count < index && !ended) {
        const std::uint8_t* e = directory.data() + (index - count - 1) * entrySize;
        if (e[0] != deletedMark || !isNamePart(e)) break;
        if (count == 0)
            chain.checksum = e[partChecksum];
        else if (e[partChecksum] != chain.checksum)
            break;
        ended = appendPart(e, chain.characters);
        ++count;
    }
    if (count == 0) return std::nullopt;
    chain.firstEntry = index - count;
    chain.entryCount = count;
    // Some first character must give the short name the chain's checksum.
    const std::uint8_t* shortEntry = directory.data() + index * entrySize;
    bool reachable = false;
    for (unsigned b = 0; b < 256 && !reachable; ++b)
        reachable = mayBeginShortName(static_cast<std::uint8_t>(b)) &&
                    checksumWithFirst(shortEntry, static_cast<std::uint8_t>(b)) == chain.checksum;
    if (!reachable) return std::nullopt;
    // The short name's extension is made from the long name's: where they
    // differ, the far end of the chain has been taken by newer entries (its
    // ordinals, which would tell, are lost) and what is left is no name.
    if (!extensionFits(shortEntry, chain.characters)) return std::nullopt;
    return chain;
}

// The 8.3 byte that a long name's first character becomes (leading dots
// and blanks are dropped); empty when any byte may stand for it.
std::optional<std::uint8_t> shortFormOfFirst(const std::u16string& name) {
    std::size_t i = 0;
    while (i < name.size() && (name[i] == u'.' || name[i] == u' ')) ++i;
    if (i == name.size()) return std::nullopt;
    const std::optional<std::uint8_t> byte = shortFormOf(name[i]);
    if (byte && *byte == deletedMark) return std::uint8_t{0x05};
    return byte;
}

std::optional<std::u16string> utf16Upper(std::string_view utf8) {
    const std::optional<std::u32string> characters = decodeUtf8(utf8);
    if (!characters) return std::nullopt;
    std::u16string out;
    for (char32_t c : *characters) {
        c = upperCharacter(c);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace

std::optional<LongName> longNameOf(std::span<const std::uint8_t> directory, std::size_t index) {
    if ((index + 1) * entrySize > directory.size()) return std::nullopt;
    const std::uint8_t* shortEntry = directory.data() + index * entrySize;
    if (shortEntry[0] == neverUsedMark || isNamePart(shortEntry) ||
        (shortEntry[entryAttributes] & 0x3F) == longNameAttributes)
        return std::nullopt;
    std::optional<LongName> chain =
        shortEntry[0] == deletedMark ? erasedChain(directory, index) : liveChain(directory, index);
    if (!chain || chain->characters.empty() || chain->characters.size() > maxLongNameLength) return std::nullopt;
    std::optional<std::string> text = decodeName(chain->characters);
    if (!text) return std::nullopt;
    chain->text = std::move(*text);
    return chain;
}

bool mayBeginShortName(std::uint8_t byte) {
    if (byte == 0x05) return true;
    if (byte == deletedMark || forbiddenInShortName(byte)) return false;
    if (byte >= 'a' && byte <= 'z') return false;
    return byte < 0x80 || upperCodePage850(byte) == byte;
}

std::vector<std::uint8_t> firstCharacters(const std::uint8_t* erasedName11, const LongName& name) {
    const std::optional<std::uint8_t> fit = shortFormOfFirst(name.characters);
    std::vector<std::uint8_t> out;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (!mayBeginShortName(byte) || checksumWithFirst(erasedName11, byte) != name.checksum) continue;
        if (fit && *fit != byte) continue;
        out.push_back(byte);
    }
    return out;
}

std::vector<std::uint8_t> longNameOrdinals(const LongName& name) {
    std::vector<std::uint8_t> out;
    for (std::size_t k = name.entryCount; k >= 1; --k)
        out.push_back(static_cast<std::uint8_t>(k == name.entryCount ? k | lastLongNameEntry : k));
    return out;
}

bool sameLongName(std::string_view typed, const LongName& name) {
    const std::optional<std::u16string> a = utf16Upper(typed);
    if (!a || a->size() != name.characters.size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if ((*a)[i] != static_cast<char16_t>(upperCharacter(name.characters[i]))) return false;
    return true;
}

}  // namespace dos
