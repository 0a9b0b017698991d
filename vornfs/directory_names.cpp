// SPDX-License-Identifier: MIT
#include "vornfs/directory_names.h"

#include <cerrno>
#include <span>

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
    const std::optional<std::string> bytes = dos::utf8ToCodePage850(name);
    if (!bytes) return std::nullopt;
    std::string upper = *bytes;
    for (char& c : upper) c = static_cast<char>(dos::upperCodePage850(static_cast<std::uint8_t>(c)));
    return dos::typedNamePattern(upper, false);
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
    if (name11[0] == 0x05) name11[0] = dos::deletedMark;
    const std::uint8_t flags = entry.p[entryCaseFlags];
    for (std::size_t i = 0; i < 11; ++i) {
        if ((i < 8 && (flags & lowerBase) != 0) || (i >= 8 && (flags & lowerExtension) != 0))
            name11[i] = dos::lowerCodePage850(name11[i]);
    }
    return dos::codePage850ToUtf8(dos::shortNameText(name11));
}

std::optional<std::size_t> findName(dos::DirectoryImage& directory, std::string_view name) {
    const std::optional<dos::ShortName> asShort = shortNameOf(name);
    const std::size_t end = directory.end();
    for (std::size_t i = 0; i < end; ++i) {
        const dos::DirectoryEntry entry = directory.entry(i);
        if (!listed(entry)) continue;
        if (asShort && std::equal(asShort->begin(), asShort->end(), entry.name())) return i;
        if (const std::optional<dos::LongName> longName = dos::longNameOf(directory.bytes, i);
            longName && dos::sameLongName(name, *longName))
            return i;
    }
    return std::nullopt;
}

dos::DirectoryImage* directoryAt(MountState& state, std::uint32_t cluster) { return state.volume->directory(cluster); }

std::optional<dos::DirectoryEntry> entryAt(MountState& state, const EntryPlace& place) {
    dos::DirectoryImage* d = directoryAt(state, place.directory);
    if (d == nullptr || place.index >= d->entryCount()) return std::nullopt;
    return d->entry(place.index);
}

std::uint32_t directoryCluster(MountState& state, const Resolved& resolved) {
    if (resolved.root) return 0;
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, resolved.place);
    return entry ? entry->startCluster(wideClusters) : 0;
}

int resolvePath(MountState& state, std::string_view path, Resolved& resolved) {
    resolved = Resolved{true, {}};
    std::uint32_t cluster = 0;
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        if (at == path.size()) break;
        const std::size_t slash = path.find('/', at);
        const std::string_view component = path.substr(at, slash == std::string_view::npos ? path.npos : slash - at);
        at = slash == std::string_view::npos ? path.size() : slash;
        if (!resolved.root) {
            const std::optional<dos::DirectoryEntry> entry = entryAt(state, resolved.place);
            if (!entry) return -EIO;
            if (!entry->isDirectory()) return -ENOTDIR;
            cluster = entry->startCluster(wideClusters);
        }
        dos::DirectoryImage* d = directoryAt(state, cluster);
        if (d == nullptr) return -EIO;
        const std::optional<std::size_t> found = findName(*d, component);
        if (!found) return -ENOENT;
        resolved = Resolved{false, {cluster, *found}};
    }
    return 0;
}

int resolveParent(MountState& state, std::string_view path, std::uint32_t& directory, std::string& leaf) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    leaf = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (leaf.empty()) return -EINVAL;
    Resolved resolved;
    if (const int e = resolvePath(state, parent, resolved); e != 0) return e;
    if (!resolved.root) {
        const std::optional<dos::DirectoryEntry> entry = entryAt(state, resolved.place);
        if (!entry) return -EIO;
        if (!entry->isDirectory()) return -ENOTDIR;
    }
    directory = directoryCluster(state, resolved);
    return 0;
}

}  // namespace vornfs
