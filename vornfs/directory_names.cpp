// SPDX-License-Identifier: MIT
#include "vornfs/directory_names.h"

#include <cerrno>
#include <span>
#include <vector>

#include "ondisk/code_page.h"
#include "ondisk/long_name.h"
#include "ondisk/short_name.h"
#include "ondisk/typed_name.h"
#include "vornfs/entry_making.h"

namespace vornfs {

namespace {

// Byte 12 of an 8.3 entry: the name part, the extension shown lower-case.
constexpr std::uint8_t lowerBase = 0x08;
constexpr std::uint8_t lowerExtension = 0x10;

// The 11 bytes that `name` would be as an 8.3 name, upper-cased as DOS
// does; none when it is no 8.3 name.
std::optional<dos::ShortName> shortNameOf(std::string_view name) {
    // The conversion comes first because the upper-casing below works on single code page bytes. A
    // name that does not convert is left to the long-name search in findName.
    const std::optional<std::string> bytes = dos::utf8ToCodePage850(name);
    if (!bytes) return std::nullopt;
    std::string upper = *bytes;
    for (char& c : upper) c = static_cast<char>(dos::upperCodePage850(static_cast<std::uint8_t>(c)));
    return dos::typedNamePattern(upper, false);
}

// Long names folded as they are compared (upper case, character by
// character); empty for text that is no UTF-8.
std::string foldedName(std::string_view name) {
    const std::optional<std::u32string> characters = dos::decodeUtf8(name);
    // An empty name folds to the same empty result, so findName takes an empty key as "no such
    // name".
    if (!characters) return {};
    std::string out;
    for (const char32_t c : *characters) dos::appendUtf8(out, dos::upperCharacter(c));
    return out;
}

// Built on the first lookup in a directory and kept in the mount state until forgetNames or
// noteNamed drops it. It maps each folded long name to the index of its 8.3 entry, not of its
// first long-name slot. The reference dies when the directory's index is erased.
const LongNameIndex& longNameIndex(MountState& state, std::uint32_t cluster, dos::DirectoryImage& directory) {
    const auto known = state.longNames.find(cluster);
    if (known != state.longNames.end()) return known->second;
    LongNameIndex& index = state.longNames[cluster];
    const std::size_t end = directory.end();
    for (std::size_t i = 0; i < end; ++i) {
        if (!listed(directory.entry(i))) continue;
        // emplace leaves an existing key alone, so of two long names that fold alike the one at
        // the lower index stays.
        if (const std::optional<dos::LongName> name = dos::longNameOf(directory.bytes, i))
            index.entries.emplace(foldedName(name->text), i);
    }
    return index;
}

}  // namespace

bool listed(dos::DirectoryEntry entry) {
    return entry.inUse() && !entry.longName() && !entry.isVolumeLabel() && !entry.isDotEntry();
}

std::string shownName(dos::DirectoryImage& directory, std::size_t index) {
    if (const std::optional<dos::LongName> name = dos::longNameOf(directory.bytes, index)) return name->text;
    const dos::DirectoryEntry entry = directory.entry(index);
    std::uint8_t name11[11];
    for (std::size_t i = 0; i < 11; ++i) name11[i] = entry.name()[i];
    // An entry whose first byte is the erased mark would read as erased, so 0x05 is stored in its
    // place. It is turned back before the loop below, so that lower-casing sees the real
    // character.
    if (name11[0] == 0x05) name11[0] = dos::deletedMark;
    const std::uint8_t flags = entry.p[entryCaseFlags];
    for (std::size_t i = 0; i < 11; ++i) {
        // Bytes 0 to 7 are the name and 8 to 10 the extension: README.TXT with flags 0x08 shows as
        // readme.TXT, with 0x18 as readme.txt.
        if ((i < 8 && (flags & lowerBase) != 0) || (i >= 8 && (flags & lowerExtension) != 0))
            name11[i] = dos::lowerCodePage850(name11[i]);
    }
    return dos::codePage850ToUtf8(dos::shortNameText(name11));
}

std::optional<std::size_t> findName(MountState& state, std::uint32_t cluster, std::string_view name) {
    dos::DirectoryImage* d = directoryAt(state, cluster);
    if (d == nullptr) return std::nullopt;
    if (const std::optional<dos::ShortName> asShort = shortNameOf(name)) {
        // A match may be an entry that is not listed, such as a volume label with the same 11
        // bytes, so the search goes on past it.
        for (std::size_t i = d->firstNamed(asShort->data()); i != dos::DirectoryImage::npos; i = d->nextNamed(i))
            if (listed(d->entry(i))) return i;
    }
    const std::string key = foldedName(name);
    if (key.empty()) return std::nullopt;
    // A hit is checked against the entry itself; one that no longer holds
    // makes the index anew, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Fetched again on each pass, as forgetNames below destroys the index that the reference
        // and the iterator point into.
        const LongNameIndex& index = longNameIndex(state, cluster, *d);
        const auto found = index.entries.find(key);
        // A miss is believed without reading the directory, so each long name added while an index
        // exists must be passed to noteNamed, or the index dropped.
        if (found == index.entries.end()) return std::nullopt;
        const std::size_t i = found->second;
        if (i < d->end() && listed(d->entry(i))) {
            if (const std::optional<dos::LongName> longName = dos::longNameOf(d->bytes, i);
                longName && dos::sameLongName(name, *longName))
                return i;
        }
        forgetNames(state, cluster);
    }
    return std::nullopt;
}

void noteNamed(MountState& state, std::uint32_t cluster, std::size_t index) {
    const auto known = state.longNames.find(cluster);
    // With no index there is nothing to update: the next lookup builds one from the entries as
    // they then stand.
    if (known == state.longNames.end()) return;
    dos::DirectoryImage* d = directoryAt(state, cluster);
    if (d == nullptr) {
        // The new name cannot be read, and an index without it would give a false miss, so the
        // whole index goes.
        state.longNames.erase(known);
        return;
    }
    if (const std::optional<dos::LongName> name = dos::longNameOf(d->bytes, index))
        known->second.entries.insert_or_assign(foldedName(name->text), index);
}

void forgetName(MountState& state, std::uint32_t cluster, std::size_t index) {
    const auto known = state.longNames.find(cluster);
    if (known == state.longNames.end()) return;
    // Searched by position, since the key is not at hand; this works whether or not the entry's
    // bytes are already marked erased.
    std::erase_if(known->second.entries, [index](const auto& entry) { return entry.second == index; });
}

void forgetNames(MountState& state, std::uint32_t cluster) { state.longNames.erase(cluster); }

// Cluster 0 stands for the root. The image belongs to the volume, which lets go of it when the
// directory grows, so makeEntry asks for the pointer again after findSlots.
dos::DirectoryImage* directoryAt(MountState& state, std::uint32_t cluster) { return state.volume->directory(cluster); }

// The entry is a view into the directory's image, not a copy, and must not outlive it.
std::optional<dos::DirectoryEntry> entryAt(MountState& state, const EntryPlace& place) {
    dos::DirectoryImage* d = directoryAt(state, place.directory);
    if (d == nullptr || place.index >= d->entryCount()) return std::nullopt;
    return d->entry(place.index);
}

std::uint32_t directoryCluster(MountState& state, const Resolved& resolved) {
    if (resolved.root) return 0;
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, resolved.place);
    // An unreadable entry also gives 0, the root's value, so resolveParent checks the entry before
    // it calls this.
    return entry ? entry->startCluster(state.wideClusters) : 0;
}

int resolvePath(MountState& state, std::string_view path, Resolved& resolved) {
    // An empty path, or one of slashes only, stays at the root.
    resolved = Resolved{true, {}};
    std::uint32_t cluster = 0;
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        if (at == path.size()) break;
        const std::size_t slash = path.find('/', at);
        const std::string_view component = path.substr(at, slash == std::string_view::npos ? path.npos : slash - at);
        at = slash == std::string_view::npos ? path.size() : slash;
        // The entry found in the last pass is checked only when another component follows. The
        // path's final component may thus be a file, even with a slash after it.
        if (!resolved.root) {
            const std::optional<dos::DirectoryEntry> entry = entryAt(state, resolved.place);
            if (!entry) return -EIO;
            if (!entry->isDirectory()) return -ENOTDIR;
            cluster = entry->startCluster(state.wideClusters);
        }
        // findName gives the same empty answer for an unreadable directory and a missing name;
        // this check keeps -EIO apart from -ENOENT.
        if (directoryAt(state, cluster) == nullptr) return -EIO;
        const std::optional<std::size_t> found = findName(state, cluster, component);
        if (!found) return -ENOENT;
        // The place holds the directory the entry lies in, not the cluster the entry itself starts
        // at.
        resolved = Resolved{false, {cluster, *found}};
    }
    return 0;
}

int resolveParent(MountState& state, std::string_view path, std::uint32_t& directory, std::string& leaf) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // For "/a/b/" the loop above leaves "/a/b", the slash is at 2, the parent is "/a" and the leaf
    // "b". The leaf is not looked up, so it need not exist.
    const std::size_t slash = path.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    leaf = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // The path "/" ends here, as the root has no name in a parent.
    if (leaf.empty()) return -EINVAL;
    Resolved resolved;
    if (const int e = resolvePath(state, parent, resolved); e != 0) return e;
    // resolvePath does not check the type of its last component, which here has to be a directory.
    if (!resolved.root) {
        const std::optional<dos::DirectoryEntry> entry = entryAt(state, resolved.place);
        if (!entry) return -EIO;
        if (!entry->isDirectory()) return -ENOTDIR;
    }
    directory = directoryCluster(state, resolved);
    return 0;
}

}  // namespace vornfs
