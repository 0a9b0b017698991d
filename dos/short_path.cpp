// SPDX-License-Identifier: MIT
#include "dos/short_path.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "ondisk/code_page.h"
#include "dos/dos_state.h"
#include "ondisk/long_name.h"
#include "ondisk/short_name.h"

namespace dos {

namespace {

// Rewrites a typed path into the 8.3 spelling that the directories on the disk hold. shortPathName
// walks the path from the root or the current directory, and lookUp resolves each component, by
// short name first and then by long name. The cluster it finds is where the next component is
// searched. Whatever cannot be resolved is passed on as typed, with the separators unchanged.
// longNameNeeded and shortDirectoryPath build on that walk.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Without the cast, bytes from 80h up would be negative where char is signed and would pass as
// ASCII.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The 8.3 spelling of a component: as typed when it is ASCII, otherwise in
// code page 850 and upper case (as the names of the disk hold it) when the
// UTF-8 converts, otherwise the bytes as typed.
std::string codePageForm(const std::string& component) {
    if (isAscii(component)) return component;
    const std::optional<std::string> converted = utf8ToCodePage850(component);
    if (!converted) return component;
    std::string upper = *converted;
    for (char& c : upper) c = static_cast<char>(upperCodePage850(static_cast<std::uint8_t>(c)));
    return upper;
}

// Long-name slots carry the volume label bit too, so they have to be ruled out.
bool isLabel(const DirectoryEntry& e) { return (e.attributes() & attrVolumeLabel) != 0 && !e.longName(); }

// What one component names in a directory.
struct Found {
    std::string shortName;  // the component as it should be handed on
    bool directory = false;
    // Where the walk goes on if this is a directory; 0 stands for the root.
    std::uint32_t cluster = 0;
};

std::optional<Found> liveByLongName(DirectoryImage& directory, const std::string& component, bool wide) {
    for (std::size_t i = 0; i < directory.entryCount(); ++i) {
        DirectoryEntry e = directory.entry(i);
        // A never-used entry marks the end of the directory, so nothing after it counts.
        if (e.neverUsed()) break;
        if (!e.inUse() || e.longName() || isLabel(e)) continue;
        // The index is passed, not just the entry, because the long name lies in the slots before
        // it.
        const std::optional<LongName> name = longNameOf(directory.bytes, i);
        if (!name || !sameLongName(component, *name)) continue;
        return Found{shortNameText(e.p), (e.attributes() & attrDirectory) != 0, e.startCluster(wide)};
    }
    return std::nullopt;
}

// Finds the first erased file, in directory order, whose long name matches; erased directories are
// skipped, so the walk never descends into one.
std::optional<Found> erasedByLongName(DirectoryImage& directory, const std::string& component) {
    for (std::size_t i = 0; i < directory.entryCount(); ++i) {
        DirectoryEntry e = directory.entry(i);
        if (e.neverUsed()) break;
        if (!e.deleted() || e.longName() || isLabel(e) || (e.attributes() & attrDirectory)) continue;
        const std::optional<LongName> name = longNameOf(directory.bytes, i);
        if (!name || !sameLongName(component, *name)) continue;
        const std::vector<std::uint8_t> first = firstCharacters(e.p, *name);
        ShortName bytes;
        std::copy(e.p, e.p + 11, bytes.begin());
        // Erasing overwrote the first byte, so it is taken from the long name. A single candidate
        // 'R' gives REPORT.TXT; none or several give ?EPORT.TXT.
        bytes[0] = first.size() == 1 ? first[0] : std::uint8_t{'?'};
        return Found{shortNameText(bytes.data()), false, 0};
    }
    return std::nullopt;
}

std::optional<Found> lookUp(DirectoryImage& directory, const std::string& component, bool last, LeafEntries leaf,
                            bool wide) {
    const std::string spelled = codePageForm(component);
    if (const std::optional<ShortName> name = toShortName(spelled, false)) {
        if (const std::optional<std::size_t> index = findEntry(directory, *name)) {
            DirectoryEntry e = directory.entry(*index);
            // Hands back the typed spelling rather than the entry's own text, so ASCII input keeps
            // its case.
            return Found{spelled, (e.attributes() & attrDirectory) != 0, e.startCluster(wide)};
        }
    }
    std::optional<Found> live = liveByLongName(directory, component, wide);
    // An erased file is preferred to a live file found by long name, but not to a live directory.
    // A short-name match has already returned above.
    if (last && leaf == LeafEntries::erased && !(live && live->directory))
        if (std::optional<Found> erased = erasedByLongName(directory, component)) return erased;
    return live;
}

}  // namespace

// Returns the path untouched when the drive does not exist, the volume does not open or the
// current directory cannot be located.
std::string shortPathName(const std::string& path, LeafEntries leaf) {
    std::string_view rest = path;
    std::string out;
    DosState& s = dosState();
    const std::optional<Drive> drive = Drive::ofPath(rest, s.currentDrive);
    if (!drive || !driveExists(*drive)) return path;
    if (Drive::hasPrefix(rest)) {
        out.append(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    const bool absolute = !rest.empty() && isSeparator(rest[0]);
    if (absolute) {
        out += rest[0];
        rest.remove_prefix(1);
    }
    // "C:" or "C:\" has no component to convert, so the volume need not be opened.
    if (rest.empty()) return path;

    VolumeSession session;
    if (!session.open(*drive, false)) return path;
    Volume& volume = session.volume();
    std::uint32_t cluster = 0;
    // A relative path starts in the drive's current directory; when that is empty, cluster stays
    // 0, the root.
    if (!absolute && !s.currentDirectory[*drive].empty()) {
        std::vector<ShortName> components;
        std::string_view current = s.currentDirectory[*drive];
        while (!current.empty()) {
            const std::size_t end = std::min(current.find('\\'), current.size());
            const std::optional<ShortName> name = toShortName(current.substr(0, end), false);
            if (!name) return path;
            components.push_back(*name);
            // The min covers the last component, which has no backslash after it: for "B", end + 1
            // is 2 but only 1 character is left.
            current.remove_prefix(std::min(end + 1, current.size()));
        }
        const DosResult<std::uint32_t> located = locateDirectory(volume, components);
        if (!located) return path;
        cluster = *located;
    }

    bool inDirectory = true;  // the components so far have led to directory `cluster`
    while (!rest.empty()) {
        const std::size_t end =
            std::min<std::size_t>(std::find_if(rest.begin(), rest.end(), isSeparator) - rest.begin(), rest.size());
        const std::string component(rest.substr(0, end));
        // In "A\B\" the component B is not last, so erased entries are not tried for it.
        const bool last = end == rest.size();
        std::string replacement = component;
        // Wildcards name no single entry, so such a component is copied as typed.
        const bool resolvable = inDirectory && !component.empty() && component.find_first_of("*?") == std::string::npos;
        // Cleared before the lookup, so that after a miss or a plain file the remaining components
        // are copied without searching a wrong directory.
        inDirectory = false;
        if (resolvable && component == ".") {
            inDirectory = true;
        } else if (resolvable) {
            // Read in place: the volume's own image, not a copy.
            if (DirectoryImage* directory = volume.directory(cluster); directory != nullptr) {
                // The root has no ".." entry to follow; elsewhere ".." is looked up like any other
                // name and its entry gives the parent's cluster.
                const std::optional<Found> found =
                    component == ".." && cluster == 0
                        ? std::nullopt
                        : lookUp(*directory, component, last, leaf, volume.layout().fat32());
                if (found) {
                    if (component != "..") replacement = found->shortName;
                    inDirectory = found->directory;
                    cluster = found->cluster;
                    // A FAT32 ".." may name the root by its first cluster.
                    if (volume.layout().fat32() && cluster == volume.layout().rootCluster) cluster = 0;
                }
            }
        }
        out += replacement;
        if (!last) out += rest[end];
        rest.remove_prefix(last ? end : end + 1);
    }
    return out;
}

// True when a component holding one of the characters comes back from shortPathName changed. A
// path with none of them is settled without reading the disk.
bool longNameNeeded(const std::string& path, std::string_view characters) {
    if (path.find_first_of(characters) == std::string::npos) return false;
    const std::string resolved = shortPathName(path);
    // Separators stand where they stood, so the components pair up.
    std::size_t a = 0;
    std::size_t b = 0;
    // Equality is let in so that an empty component after a trailing separator is still paired;
    // the last step moves past the end and stops the loop.
    while (a <= path.size() && b <= resolved.size()) {
        const std::size_t aEnd = std::min(path.find_first_of("\\/", a), path.size());
        const std::size_t bEnd = std::min(resolved.find_first_of("\\/", b), resolved.size());
        const std::string_view typed = std::string_view(path).substr(a, aEnd - a);
        if (typed.find_first_of(characters) != std::string_view::npos &&
            typed != std::string_view(resolved).substr(b, bEnd - b))
            return true;
        a = aEnd + 1;
        b = bEnd + 1;
    }
    return false;
}

// Takes a directory without drive or leading backslash. If each component is ASCII and already
// valid as 8.3, it is returned without opening the volume.
std::string shortDirectoryPath(Drive drive, const std::string& directory) {
    bool plain = true;
    std::string_view rest = directory;
    while (plain && !rest.empty()) {
        const std::size_t end = std::min(rest.find('\\'), rest.size());
        const std::string_view component = rest.substr(0, end);
        plain = isAscii(component) && toShortName(component, false).has_value();
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (plain) return directory;
    const std::string root = drive.name() + "\\";
    // The root prefix makes the path absolute, so the current directory plays no part.
    // shortPathName copies that prefix unchanged, even when it gives up, so cutting root.size()
    // characters leaves just the directory.
    return shortPathName(root + directory).substr(root.size());
}

}  // namespace dos
