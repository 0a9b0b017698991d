// SPDX-License-Identifier: MIT
#include "vornfs/entry_making.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "ondisk/code_page.h"
#include "ondisk/directory_entry.h"
#include "ondisk/long_name.h"
#include "ondisk/short_name.h"
#include "ondisk/typed_name.h"
#include "vornfs/directory_names.h"
#include "vornfs/file_contents.h"
#include "vornfs/held_writes.h"

namespace vornfs {

namespace {

constexpr std::size_t entryBytes = dos::entrySize;

// Long names as UTF-16; none for text that is no UTF-8.
std::optional<std::u16string> utf16Of(const std::string& name) {
    const std::optional<std::u32string> characters = dos::decodeUtf8(name);
    if (!characters) return std::nullopt;
    std::u16string out;
    for (const char32_t c : *characters) {
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

bool takenShortName(dos::DirectoryImage& directory, const dos::ShortName& name) {
    return directory.firstNamed(name.data()) != dos::DirectoryImage::npos;
}

// The 8.3 alias of a long name, and whether the long name needs long-name
// entries beside it. The basis is made as mtools and Windows make it:
// upper-cased, blanks and leading dots dropped, a character no 8.3 name
// holds (or that code page 850 lacks) as '_', the name before the last dot
// cut to 8 characters and the extension after it to 3; a basis that lost
// anything but case, or that is taken, gets the first free tail ~1, ~2, ...
struct Alias {
    dos::ShortName name{};
    bool needsLongName = true;
};
std::optional<Alias> aliasOf(dos::DirectoryImage& directory, const std::string& longName) {
    const std::optional<std::u32string> characters = dos::decodeUtf8(longName);
    if (!characters) return std::nullopt;
    std::string base;
    std::string extension;
    bool lossy = false;
    std::size_t lastDot = std::u32string::npos;
    for (std::size_t i = 0; i < characters->size(); ++i)
        if ((*characters)[i] == U'.') lastDot = i;
    bool leading = true;
    for (std::size_t i = 0; i < characters->size(); ++i) {
        const char32_t c = (*characters)[i];
        if (c == U'.' && leading) {
            lossy = true;
            continue;
        }
        leading = false;
        if (i == lastDot) continue;
        std::string& part = (lastDot != std::u32string::npos && i > lastDot) ? extension : base;
        if (c == U' ' || c == U'.') {
            lossy = true;
            continue;
        }
        const std::optional<std::uint8_t> byte = dos::codePage850Byte(dos::upperCharacter(c));
        std::uint8_t b = byte ? dos::upperCodePage850(*byte) : static_cast<std::uint8_t>('_');
        if (!byte || (b < 0x80 && dos::forbiddenInShortName(b))) {
            b = '_';
            lossy = true;
        }
        part.push_back(static_cast<char>(b));
    }
    if (lastDot == 0 || (lastDot != std::u32string::npos && base.empty())) {
        // ".profile": all of it is the name, as it has no other part.
        base = extension;
        extension.clear();
    }
    if (base.empty()) {
        base = "_";
        lossy = true;
    }
    if (base.size() > 8 || extension.size() > 3) lossy = true;
    if (extension.size() > 3) extension.resize(3);
    Alias alias;
    auto fill = [&](const std::string& b) {
        alias.name.fill(' ');
        std::memcpy(alias.name.data(), b.data(), std::min<std::size_t>(b.size(), 8));
        std::memcpy(alias.name.data() + 8, extension.data(), extension.size());
        if (alias.name[0] == dos::deletedMark) alias.name[0] = 0x05;
    };
    if (!lossy) {
        fill(base);
        alias.needsLongName = dos::codePage850ToUtf8(dos::shortNameText(alias.name.data())) != longName;
        if (!takenShortName(directory, alias.name)) return alias;
    }
    alias.needsLongName = true;
    for (unsigned n = 1; n < 1000000; ++n) {
        const std::string tail = "~" + std::to_string(n);
        std::string b = base.substr(0, std::min<std::size_t>(base.size(), 8 - tail.size()));
        fill(b + tail);
        if (!takenShortName(directory, alias.name)) return alias;
    }
    return std::nullopt;
}

// Long-name entry `ordinal` (from 1) of `name`: characters 13 (ordinal - 1)
// on, then the terminator and FFFFh padding.
void fillLongNameEntry(std::uint8_t* p, const std::u16string& name, std::size_t ordinal, bool last,
                       std::uint8_t checksum) {
    static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::memset(p, 0, entryBytes);
    p[0] = static_cast<std::uint8_t>(ordinal | (last ? dos::lastLongNameEntry : 0));
    p[dos::entryAttributes] = dos::longNameAttributes;
    p[entryLongNameChecksum] = checksum;
    for (std::size_t i = 0; i < 13; ++i) {
        const std::size_t at = (ordinal - 1) * 13 + i;
        const std::uint16_t c = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
        dos::store16(p + offsets[i], c);
    }
}

// Appends one cleared cluster to directory `cluster` (a subfolder, or a
// FAT32 root), taken from the cursor as every other cluster the mount
// takes, so that clusters freed lately are taken last. Its table entry is
// cleared on the medium first (takeClusters), and the cluster is cleared on
// the medium before the directory's chain names it (the volume writes the
// new cluster's end mark before the link to it). A FAT12 or FAT16 root has
// its fixed size.
bool growFromCursor(MountState& state, std::uint32_t cluster, dos::DirectoryImage& d) {
    dos::Volume& v = *state.volume;
    const dos::VolumeLayout& layout = v.layout();
    if (cluster == 0 && !state.wideClusters) return false;
    if (d.sectors.empty() || d.bytes.size() + layout.bytesPerCluster() > dos::maxDirectoryBytes) return false;
    if (!writeBackHeld(state)) return false;
    const std::vector<std::uint32_t> chain = v.chain(cluster == 0 ? layout.rootCluster : cluster);
    if (chain.empty()) return false;
    const std::vector<std::uint32_t> taken = takeClusters(state, 1);
    if (taken.empty()) return false;
    const std::vector<std::uint8_t> zeros(layout.bytesPerCluster(), 0);
    if (!v.writeSectors(layout.clusterSector(taken[0]), zeros) || !v.barrier()) {
        v.setFatLink(taken[0], 0);
        return false;
    }
    v.setFatLink(chain.back(), taken[0]);
    if (!v.flushFat()) return false;
    // The volume reads the directory again, grown: its first sector written
    // as it stands lets go of the image.
    const std::vector<std::uint8_t> first(d.bytes.begin(), d.bytes.begin() + layout.bytesPerSector);
    return v.writeSectors(d.sectors.front(), first);
}

// Index of `count` neighbouring slots for new entries, the directory grown
// as needed, and with `erasedToo` erased slots where it cannot grow; npos
// when there is none.
std::size_t findSlots(MountState& state, std::uint32_t cluster, std::size_t count, bool erasedToo = true) {
    for (;;) {
        dos::DirectoryImage* d = directoryAt(state, cluster);
        if (d == nullptr) return dos::DirectoryImage::npos;
        const std::size_t end = d->end();
        if (end + count <= std::min(d->entryCount(), dos::maxDirectoryEntries)) return end;
        if (!growFromCursor(state, cluster, *d)) break;
    }
    // The directory cannot grow (a FAT12/FAT16 root, or one at its
    // largest): erased slots, as DOS takes them.
    dos::DirectoryImage* d = directoryAt(state, cluster);
    if (d == nullptr || !erasedToo) return dos::DirectoryImage::npos;
    std::size_t run = 0;
    for (std::size_t i = 0; i < d->end(); ++i) {
        run = d->entry(i).deleted() ? run + 1 : 0;
        if (run == count) return i + 1 - count;
    }
    return dos::DirectoryImage::npos;
}

}  // namespace

void stampCreation(std::uint8_t* p) {
    const dos::DosTimestamp now = dos::dosTimestamp(std::time(nullptr));
    p[entryCreationTenths] = 0;
    dos::store16(p + entryCreationTime, now.time);
    dos::store16(p + entryCreationDate, now.date);
    dos::store16(p + entryAccessDate, now.date);
    dos::store16(p + entryHighCluster, 0);
    dos::store16(p + dos::entryTime, now.time);
    dos::store16(p + dos::entryDate, now.date);
}

int checkName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return -EINVAL;
    const std::optional<std::u16string> utf16 = utf16Of(name);
    if (!utf16) return -EINVAL;
    if (utf16->size() > dos::maxLongNameLength) return -ENAMETOOLONG;
    for (const char16_t c : *utf16)
        if (c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos) return -EINVAL;
    return 0;
}

int makeEntry(MountState& state, std::uint32_t directory, const std::string& name, NewEntry& made) {
    if (const int e = checkName(name); e != 0) return e;
    dos::DirectoryImage* d = directoryAt(state, directory);
    if (d == nullptr) return -EIO;
    const std::optional<Alias> alias = aliasOf(*d, name);
    if (!alias) return -ENOSPC;
    const std::u16string utf16 = *utf16Of(name);
    const std::size_t longEntries =
        alias->needsLongName ? (utf16.size() + dos::longNameCharactersPerEntry - 1) / dos::longNameCharactersPerEntry
                             : 0;
    const std::size_t at = findSlots(state, directory, longEntries + 1);
    if (at == dos::DirectoryImage::npos) return -ENOSPC;
    d = directoryAt(state, directory);
    if (d == nullptr) return -EIO;
    const std::uint8_t checksum = dos::shortNameChecksum(alias->name.data());
    for (std::size_t i = 0; i < longEntries; ++i) {
        const std::size_t ordinal = longEntries - i;
        fillLongNameEntry(d->bytes.data() + (at + i) * entryBytes, utf16, ordinal, i == 0, checksum);
    }
    std::uint8_t* p = d->bytes.data() + (at + longEntries) * entryBytes;
    if (made.from) {
        std::memcpy(p, made.from->data(), entryBytes);
    } else {
        std::memset(p, 0, entryBytes);
        p[dos::entryAttributes] = made.attributes;
        stampCreation(p);
        dos::DirectoryEntry{p}.setStartCluster(made.first, state.wideClusters);
        dos::DirectoryEntry{p}.setFileSize(made.size);
    }
    std::memcpy(p, alias->name.data(), 11);
    p[entryCaseFlags] = 0;
    bool ok = true;
    for (std::size_t i = 0; i <= longEntries && ok; ++i) ok = state.volume->writeEntry(*d, at + i);
    if (!ok) {
        forgetNames(state, directory);
        return -EIO;
    }
    made.place = EntryPlace{directory, at + longEntries};
    noteNamed(state, directory, made.place.index);
    return 0;
}

bool setEntryData(MountState& state, const EntryPlace& place, std::uint32_t first, std::uint32_t size, bool touch) {
    dos::DirectoryImage* d = directoryAt(state, place.directory);
    if (d == nullptr) return false;
    const dos::DirectoryEntry entry = d->entry(place.index);
    entry.setStartCluster(first, state.wideClusters);
    if (!entry.isDirectory()) entry.setFileSize(size);
    if (touch) stampChange(entry);
    return state.volume->writeEntry(*d, place.index);
}

void stampChange(dos::DirectoryEntry entry) {
    const dos::DosTimestamp now = dos::dosTimestamp(std::time(nullptr));
    entry.setTimestamp(now.time, now.date);
    dos::store16(entry.p + entryAccessDate, now.date);
    entry.setAttributes(static_cast<std::uint8_t>(entry.attributes() | 0x20));
}

bool eraseEntry(MountState& state, const EntryPlace& place) {
    dos::DirectoryImage* d = directoryAt(state, place.directory);
    if (d == nullptr) return false;
    std::size_t first = place.index;
    if (const std::optional<dos::LongName> name = dos::longNameOf(d->bytes, place.index)) first = name->firstEntry;
    forgetName(state, place.directory, place.index);
    for (std::size_t i = first; i <= place.index; ++i) d->entry(i).setFirstCharacter(dos::deletedMark);
    bool ok = true;
    for (std::size_t i = first; i <= place.index && ok; ++i) ok = state.volume->writeEntry(*d, i);
    return ok;
}

bool leaveErasedCopy(MountState& state, const EntryPlace& place) {
    dos::DirectoryImage* d = directoryAt(state, place.directory);
    if (d == nullptr) return false;
    std::size_t first = place.index;
    if (const std::optional<dos::LongName> name = dos::longNameOf(d->bytes, place.index)) first = name->firstEntry;
    const std::size_t count = place.index - first + 1;
    const std::vector<std::uint8_t> copy(
        d->bytes.begin() + static_cast<std::ptrdiff_t>(first * entryBytes),
        d->bytes.begin() + static_cast<std::ptrdiff_t>((place.index + 1) * entryBytes));
    const std::size_t at = findSlots(state, place.directory, count, false);
    if (at == dos::DirectoryImage::npos) return false;
    d = directoryAt(state, place.directory);
    if (d == nullptr) return false;
    std::memcpy(d->bytes.data() + at * entryBytes, copy.data(), copy.size());
    for (std::size_t i = 0; i < count; ++i) d->entry(at + i).setFirstCharacter(dos::deletedMark);
    bool ok = true;
    for (std::size_t i = 0; i < count && ok; ++i) ok = state.volume->writeEntry(*d, at + i);
    return ok;
}

}  // namespace vornfs
