// Packing of FAT entries, 12 or 16 bits wide, chosen once for a volume.
// The same packing serves the FAT and any FAT-shaped table.
//
// 12-bit entries: two entries share three bytes. For cluster k the entry
// starts at byte (3k) div 2; the little-endian word there holds an even
// cluster's entry in its low 12 bits, an odd one's in its high 12 bits:
//
//     byte:   e+0      e+1      e+2
//           [ a7..a0 ][ b3..b0 a11..a8 ][ b11..b4 ]     a = even k, b = k+1
#pragma once

#include <cstdint>
#include <span>

namespace dos {

class FatCodec {
public:
    explicit FatCodec(bool twelveBit) : twelveBit_(twelveBit) {}

    bool twelveBit() const { return twelveBit_; }
    // Offset of the first byte of cluster k's entry; the entry's bits lie in
    // that byte and the next.
    std::uint32_t entryOffset(std::uint32_t k) const { return twelveBit_ ? (3 * k) / 2 : 2 * k; }
    // Bytes a table needs to hold entries 0 .. lastCluster.
    std::uint32_t bytesFor(std::uint32_t lastCluster) const { return entryOffset(lastCluster) + 2; }

    // Both require entryOffset(k) + 1 < fat.size().
    std::uint16_t get(std::span<const std::uint8_t> fat, std::uint32_t k) const;
    void set(std::span<std::uint8_t> fat, std::uint32_t k, std::uint16_t value) const;

    // Values of special meaning.
    std::uint16_t endMark() const { return twelveBit_ ? 0x0FFF : 0xFFFF; }
    bool isEnd(std::uint16_t value) const { return value >= (twelveBit_ ? 0x0FF8 : 0xFFF8); }
    bool isBad(std::uint16_t value) const { return value == (twelveBit_ ? 0x0FF7 : 0xFFF7); }

private:
    bool twelveBit_;
};

}  // namespace dos
