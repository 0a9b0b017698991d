// SPDX-License-Identifier: MIT
#include "volume/held_sectors.h"

namespace dos {

std::span<std::uint8_t> HeldSectors::from(std::uint32_t sector) {
    auto it = runs_.upper_bound(sector);
    if (it == runs_.begin()) return {};
    --it;
    const std::size_t at = std::size_t{sector - it->first} * bps_;
    if (at >= it->second.size()) return {};
    return std::span<std::uint8_t>(it->second).subspan(at);
}

std::span<const std::uint8_t> HeldSectors::from(std::uint32_t sector) const {
    auto it = runs_.upper_bound(sector);
    if (it == runs_.begin()) return {};
    --it;
    const std::size_t at = std::size_t{sector - it->first} * bps_;
    if (at >= it->second.size()) return {};
    return std::span<const std::uint8_t>(it->second).subspan(at);
}

bool HeldSectors::overlaps(std::uint32_t first, std::uint64_t last) const {
    if (runs_.empty()) return false;
    if (contains(first)) return true;
    const auto after = runs_.upper_bound(first);
    return after != runs_.end() && after->first <= last;
}

std::span<std::uint8_t> HeldSectors::hold(std::uint32_t sector, std::span<const std::uint8_t> bytes) {
    bytes_ += bps_;
    auto it = runs_.upper_bound(sector);
    if (it != runs_.begin()) {
        auto before = std::prev(it);
        if (before->first + sectorsOf(before->second) == sector) {
            before->second.insert(before->second.end(), bytes.begin(), bytes.end());
            return std::span<std::uint8_t>(before->second).last(bps_);
        }
    }
    it = runs_.emplace_hint(it, sector, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return std::span<std::uint8_t>(it->second);
}

}  // namespace dos
