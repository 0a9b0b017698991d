// SPDX-License-Identifier: MIT
// ondisk/: the on-disk format of FAT volumes (boot sector, parameter
// block, FAT entries, directory entries, long names, 8.3 names and their
// code page, the partition table), one decoder and encoder for each, as
// pure functions over bytes. Nothing here reads or writes a device, and
// nothing here uses another folder of the project: every layer above
// decodes through these and this header's little-endian helpers.
//
// Little-endian access to on-disk fields. Every multi-byte field of a boot
// sector, FAT, directory entry or parameter block is read and written here,
// never through a cast of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

inline std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace dos
