// SPDX-License-Identifier: MIT
// The 32-byte directory entry: field offsets and accessors.
#pragma once

#include <cstdint>
#include <ctime>

#include "ondisk/bytes.h"

namespace dos {

inline constexpr std::size_t entrySize = 32;
inline constexpr std::size_t entryName = 0;  // 11 bytes: name, extension
inline constexpr std::size_t entryAttributes = 11;
inline constexpr std::size_t entryStartClusterHigh = 20;  // FAT32: the start cluster's high word
inline constexpr std::size_t entryTime = 22;
inline constexpr std::size_t entryDate = 24;
inline constexpr std::size_t entryStartCluster = 26;
inline constexpr std::size_t entryFileSize = 28;

inline constexpr std::uint8_t deletedMark = 0xE5;
inline constexpr std::uint8_t neverUsedMark = 0x00;
inline constexpr std::uint8_t longNameAttributes = 0x0F;  // read-only, hidden, system, label
inline constexpr std::uint8_t reservedAttributes = 0xC0;  // never set in a well-formed entry

// The one long-name rule: the four low attribute bits all set, the
// directory and archive bits clear (the two unused bits do not count).
inline bool isLongNameAttributes(std::uint8_t attributes) { return (attributes & 0x3F) == longNameAttributes; }

struct DirectoryEntry {
    std::uint8_t* p;

    bool neverUsed() const { return p[0] == neverUsedMark; }
    bool deleted() const { return p[0] == deletedMark; }
    bool longName() const { return isLongNameAttributes(p[entryAttributes]); }
    bool inUse() const { return !neverUsed() && !deleted(); }
    std::uint8_t attributes() const { return p[entryAttributes]; }
    // The start cluster: on FAT32 (`wide`) with its high word; elsewhere
    // that word is not part of it.
    std::uint32_t startCluster(bool wide) const {
        return load16(p + entryStartCluster) | (wide ? std::uint32_t{load16(p + entryStartClusterHigh)} << 16 : 0);
    }
    std::uint32_t fileSize() const { return load32(p + entryFileSize); }
    std::uint16_t time() const { return load16(p + entryTime); }
    std::uint16_t date() const { return load16(p + entryDate); }
    const std::uint8_t* name() const { return p + entryName; }  // 11 bytes
    bool isDirectory() const { return (p[entryAttributes] & 0x10) != 0; }
    bool isVolumeLabel() const { return (p[entryAttributes] & 0x08) != 0; }
    // "." and "..", the first two entries of every subdirectory.
    bool isDotEntry() const { return p[0] == '.'; }

    void setAttributes(std::uint8_t a) const { p[entryAttributes] = a; }
    void setFirstCharacter(std::uint8_t c) const { p[0] = c; }
    // Sets the start cluster; on FAT32 (`wide`) its high word too, elsewhere
    // that word stays.
    void setStartCluster(std::uint32_t c, bool wide) const {
        store16(p + entryStartCluster, static_cast<std::uint16_t>(c & 0xFFFF));
        if (wide) store16(p + entryStartClusterHigh, static_cast<std::uint16_t>(c >> 16));
    }
    void setFileSize(std::uint32_t s) const { store32(p + entryFileSize, s); }
    void setTimestamp(std::uint16_t time, std::uint16_t date) const {
        store16(p + entryTime, time);
        store16(p + entryDate, date);
    }
};

// The DOS time and date words for a moment of local time.
struct DosTimestamp {
    std::uint16_t time;
    std::uint16_t date;
};
DosTimestamp dosTimestamp(std::time_t when);

// The moment the DOS time and date words name, field by field.
struct DosMoment {
    unsigned year;   // 1980 ..
    unsigned month;  // 1 .. 12
    unsigned day;    // 1 .. 31
    unsigned hour;
    unsigned minute;
    unsigned second;  // even
};
inline DosMoment decodeTimestamp(std::uint16_t time, std::uint16_t date) {
    return {1980u + (date >> 9), (date >> 5) & 15u, date & 31u, static_cast<unsigned>(time >> 11),
            (time >> 5) & 63u,   (time & 31u) * 2};
}

// The moment of local time that the DOS time and date words name (daylight
// saving time as the host's zone has it on that day).
std::time_t localMoment(std::uint16_t time, std::uint16_t date);

// The checksum that ties long-name entries to their short entry.
std::uint8_t shortNameChecksum(const std::uint8_t* name11);

}  // namespace dos
