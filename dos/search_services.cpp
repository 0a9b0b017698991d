// SPDX-License-Identifier: MIT
// findFirst and findNext over one directory, with the search state kept in
// the reserved bytes of the record as DOS keeps it there.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "ondisk/bytes.h"
#include "dos/dos_state.h"
#include "dos/services.h"
#include "ondisk/long_name.h"

namespace dos {

namespace {

// Reserved part of the record.
constexpr std::size_t recordDrive = 0x00;    // Drive::number(), 0 before a search
constexpr std::size_t recordPattern = 0x01;  // 11 bytes
constexpr std::size_t recordAttributes = 0x0C;
constexpr std::size_t recordNextEntry = 0x0D;  // 16 bits
constexpr std::size_t recordDirectory = 0x0F;  // 16 bits: first cluster, 0 for the root
// What the caller reads.
constexpr std::size_t recordFoundAttributes = 0x15;
constexpr std::size_t recordTime = 0x16;
constexpr std::size_t recordDate = 0x18;
constexpr std::size_t recordSize = 0x1A;
constexpr std::size_t recordName = 0x1E;  // 13 bytes, NUL-terminated

bool wanted(const DirectoryEntry& e, std::uint8_t search) {
    const std::uint8_t a = e.attributes();
    if (search == attrVolumeLabel) return (a & attrVolumeLabel) != 0;
    if (a & attrVolumeLabel) return false;
    return (a & (attrHidden | attrSystem | attrDirectory) & ~search) == 0;
}

// Scans from the entry the record names on and fills in the next match.
DosResult<void> continueSearch(SearchRecord& record) {
    std::uint8_t* r = record.bytes.data();
    const DosResult<Drive> drive = searchDrive(record);
    if (!drive) return drive.error();
    VolumeSession session;
    if (DosResult<void> opened = session.open(*drive, false); !opened) return opened.error();
    DirectoryImage* directory = session.volume().directory(load16(r + recordDirectory));
    // A directory that cannot be read is no answer: "no more files" would
    // tell the caller that nothing is there.
    if (directory == nullptr) return DosError::generalFailure;
    ShortName pattern;
    std::copy(r + recordPattern, r + recordPattern + 11, pattern.begin());
    const std::size_t from = load16(r + recordNextEntry);
    // Nothing follows a never-used entry. A name without wildcards is looked
    // up; a pattern is matched from where the search stopped.
    std::optional<std::size_t> match;
    const auto fits = [&](std::size_t i) {
        DirectoryEntry e = directory->entry(i);
        return !e.deleted() && !e.longName() && wanted(e, r[recordAttributes]) && matchesPattern(pattern, e.p);
    };
    if (std::find(pattern.begin(), pattern.end(), '?') == pattern.end()) {
        for (std::size_t i = directory->firstNamed(pattern.data(), from); i != DirectoryImage::npos && !match;
             i = directory->nextNamed(i))
            if (fits(i)) match = i;
    } else {
        for (std::size_t i = from; i < directory->end() && !match; ++i)
            if (fits(i)) match = i;
    }
    if (match) {
        const std::size_t i = *match;
        DirectoryEntry e = directory->entry(i);
        store16(r + recordNextEntry, static_cast<std::uint16_t>(i + 1));
        r[recordFoundAttributes] = e.attributes();
        store16(r + recordTime, e.time());
        store16(r + recordDate, e.date());
        store32(r + recordSize, e.fileSize());
        char text[13] = {};
        shortNameText(e.p, text);
        std::memcpy(r + recordName, text, 13);
        return {};
    }
    store16(r + recordNextEntry, 0xFFFF);
    return DosError::noMoreFiles;
}

// The last entry foundEntry gave: asked again for the same record on the
// same volume with no change since, the answer is the same (ERASE asks
// before it deletes, and deleteFound asks again).
struct LastFound {
    std::uint64_t volume = 0;  // serial; 0 for none
    std::uint64_t changes = 0;
    std::array<std::uint8_t, searchRecordSize> record{};
    FoundEntry found;
};
LastFound lastFound;

DosResult<FoundEntry> checkFound(Volume& volume, const SearchRecord& record);

}  // namespace

std::uint16_t SearchRecord::time() const { return load16(bytes.data() + recordTime); }
std::uint16_t SearchRecord::date() const { return load16(bytes.data() + recordDate); }
std::uint32_t SearchRecord::size() const { return load32(bytes.data() + recordSize); }
std::string SearchRecord::name() const { return std::string(nameView()); }
std::string_view SearchRecord::nameView() const {
    const char* p = reinterpret_cast<const char*>(bytes.data() + recordName);
    return std::string_view(p, strnlen(p, 13));
}

DosResult<void> findFirst(const std::string& pathText, std::uint8_t attributes, SearchRecord& record) {
    record = SearchRecord{};
    DosResult<DosPath> path = resolvePath(pathText, true);
    if (!path) return path.error();
    if (!path->leaf) return DosError::noMoreFiles;
    std::uint32_t cluster = 0;
    {
        VolumeSession session;
        if (DosResult<void> opened = session.open(path->drive, false); !opened) return opened.error();
        DosResult<std::uint32_t> located = locateDirectory(session.volume(), path->directory);
        if (!located) return located.error();
        cluster = *located;
    }
    std::uint8_t* r = record.bytes.data();
    r[recordDrive] = path->drive.number();
    std::copy(path->leaf->begin(), path->leaf->end(), r + recordPattern);
    r[recordAttributes] = attributes;
    store16(r + recordNextEntry, 0);
    store16(r + recordDirectory, static_cast<std::uint16_t>(cluster));
    return continueSearch(record);
}

DosResult<Drive> searchDrive(const SearchRecord& record) {
    const std::uint8_t number = record.bytes[recordDrive];
    if (number == 0) return DosError::fileNotFound;
    const std::optional<Drive> drive = Drive::fromNumber(number);
    if (!drive) return DosError::invalidDrive;
    return *drive;
}

DosResult<FoundEntry> foundEntry(Volume& volume, const SearchRecord& record) {
    if (lastFound.volume == volume.serial() && lastFound.changes == volume.changes() &&
        lastFound.record == record.bytes)
        return lastFound.found;
    DosResult<FoundEntry> found = checkFound(volume, record);
    if (found) lastFound = LastFound{volume.serial(), volume.changes(), record.bytes, *found};
    return found;
}

namespace {

DosResult<FoundEntry> checkFound(Volume& volume, const SearchRecord& record) {
    const std::uint8_t* r = record.bytes.data();
    // The position after the entry found, 0 before the first step and
    // FFFFh after the last.
    const std::size_t next = load16(r + recordNextEntry);
    const DosResult<Drive> drive = searchDrive(record);
    if (!drive || next == 0 || next == 0xFFFF) return DosError::fileNotFound;
    FoundEntry found{volume.directory(load16(r + recordDirectory)), next - 1, *drive};
    if (found.directory == nullptr) return DosError::pathNotFound;
    if (found.index >= found.directory->end()) return DosError::fileNotFound;
    const DirectoryEntry e = found.directory->entry(found.index);
    ShortName pattern;
    std::copy(r + recordPattern, r + recordPattern + 11, pattern.begin());
    if (e.deleted() || e.longName() || !wanted(e, r[recordAttributes]) || !matchesPattern(pattern, e.p))
        return DosError::fileNotFound;
    // The name the search gave back must still be the entry's, and typed
    // again must name this entry (not one whose name is cut at a blank or
    // upper-cased).
    char text[13];
    const std::size_t length = shortNameText(e.p, text);
    if (std::memcmp(r + recordName, text, length + 1) != 0 || !shortNameStandsForItself(e.p))
        return DosError::fileNotFound;
    return found;
}

}  // namespace

bool foundUnderItsName(const SearchRecord& record) {
    const DosResult<Drive> drive = searchDrive(record);
    if (!drive) return false;
    VolumeSession session;
    if (!session.open(*drive, false)) return false;
    return foundEntry(session.volume(), record).ok();
}

std::optional<std::string> foundLongName(const SearchRecord& record) {
    const DosResult<Drive> drive = searchDrive(record);
    if (!drive) return std::nullopt;
    VolumeSession session;
    if (!session.open(*drive, false)) return std::nullopt;
    const DosResult<FoundEntry> found = foundEntry(session.volume(), record);
    if (!found) return std::nullopt;
    const std::optional<LongName> name = longNameOf(found->directory->bytes, found->index);
    if (!name) return std::nullopt;
    return name->text;
}

DosResult<void> findNext(SearchRecord& record) {
    if (load16(record.bytes.data() + recordNextEntry) == 0xFFFF || record.bytes[recordDrive] == 0)
        return DosError::noMoreFiles;
    return continueSearch(record);
}

}  // namespace dos
