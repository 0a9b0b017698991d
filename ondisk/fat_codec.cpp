// SPDX-License-Identifier: MIT
#include "ondisk/fat_codec.h"

#include "ondisk/bytes.h"

namespace dos {

std::uint16_t FatCodec::get(std::span<const std::uint8_t> fat, std::uint32_t k) const { return get(fat, 0, k); }

void FatCodec::set(std::span<std::uint8_t> fat, std::uint32_t k, std::uint16_t value) const { set(fat, 0, k, value); }

// `bytes` may be a window that starts at byte `base` of the table. Nothing is checked here: both
// bytes of the entry must lie inside it.
std::uint16_t FatCodec::get(std::span<const std::uint8_t> bytes, std::uint32_t base, std::uint32_t k) const {
    const std::uint16_t word = load16(bytes.data() + (linkOffset(k) - base));
    if (!twelveBit_) return word;
    // Clusters 2 and 3 start at bytes 3 and 4: the even one takes the low 12 bits, the odd one the
    // high 12.
    return (k & 1) ? static_cast<std::uint16_t>(word >> 4) : static_cast<std::uint16_t>(word & 0x0FFF);
}

void FatCodec::set(std::span<std::uint8_t> bytes, std::uint32_t base, std::uint32_t k, std::uint16_t value) const {
    std::uint8_t* p = bytes.data() + (linkOffset(k) - base);
    if (!twelveBit_) {
        store16(p, value);
        return;
    }
    // The word also holds four bits of a neighbour's entry, so it is read first and those bits are
    // kept.
    std::uint16_t word = load16(p);
    value &= 0x0FFF;
    if (k & 1)
        word = static_cast<std::uint16_t>((word & 0x000F) | (value << 4));
    else
        word = static_cast<std::uint16_t>((word & 0xF000) | value);
    store16(p, word);
}

}  // namespace dos
