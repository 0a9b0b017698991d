// SPDX-License-Identifier: MIT
#include "unquenz/long_names.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "ondisk/directory_entry.h"

namespace unquenz {

namespace {

// The entries as one span for the chain readers, ending at the shorter of the bytes held and the
// entry count, so it never reaches past the buffer.
std::span<const std::uint8_t> entries(const Directory& directory) {
    return std::span(directory.bytes.data(), std::min(directory.bytes.size(), directory.entryCount() * dos::entrySize));
}

}  // namespace

std::optional<dos::LongName> erasedLongName(const Directory& directory, std::size_t index) {
    // The index is tested first, so that no byte beyond the last entry is read.
    if (index >= directory.entryCount() || directory.bytes[dos::entrySize * index] != dos::deletedMark)
        return std::nullopt;
    return dos::longNameOf(entries(directory), index);
}

std::optional<std::uint8_t> decidedFirstCharacter(const Directory& directory, std::size_t index,
                                                  const dos::LongName& name) {
    const std::vector<std::uint8_t> fitting =
        dos::firstCharacters(directory.bytes.data() + dos::entrySize * index, name);
    // No fitting character means the checksum belongs to another name, several mean it cannot tell
    // them apart; either way nothing is decided.
    if (fitting.size() != 1) return std::nullopt;
    return fitting[0];
}

bool longNameFits(const Directory& directory, std::size_t index, std::uint8_t first, const dos::LongName& name) {
    std::uint8_t bytes[11];
    // The trial character goes into a copy, so the directory's own bytes stay as they are.
    std::memcpy(bytes, directory.bytes.data() + dos::entrySize * index, 11);
    bytes[0] = first;
    return dos::shortNameChecksum(bytes) == name.checksum;
}

bool longNameTaken(const Directory& directory, const dos::LongName& name) {
    const std::span<const std::uint8_t> all = entries(directory);
    for (std::size_t i = 0; i < directory.entryCount(); ++i) {
        const std::uint8_t* e = all.data() + dos::entrySize * i;
        if (e[0] == dos::neverUsedMark) break;
        // A live name is looked up from its 8.3 entry, so the long-name entries themselves are
        // passed over here.
        if (e[0] == dos::deletedMark || dos::isLongNameAttributes(e[dos::entryAttributes])) continue;
        const std::optional<dos::LongName> live = dos::longNameOf(all, i);
        if (live && dos::sameLongName(live->text, name)) return true;
    }
    return false;
}

void giveBackLongName(Directory& directory, const dos::LongName& name) {
    const std::vector<std::uint8_t> ordinals = dos::longNameOrdinals(name);
    // Ordinals run in disk order from the lowest index. A name of three entries with firstEntry 5
    // gets 43h, 02h and 01h in entries 5, 6 and 7.
    for (std::size_t k = 0; k < ordinals.size(); ++k)
        directory.bytes[dos::entrySize * (name.firstEntry + k)] = ordinals[k];
}

// Only the first byte of each entry changes, so the characters and checksum remain and
// giveBackLongName can undo this.
void takeBackLongName(Directory& directory, const dos::LongName& name) {
    for (std::size_t k = 0; k < name.entryCount; ++k)
        directory.bytes[dos::entrySize * (name.firstEntry + k)] = dos::deletedMark;
}

}  // namespace unquenz
