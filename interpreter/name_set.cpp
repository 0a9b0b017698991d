// SPDX-License-Identifier: MIT
#include "interpreter/name_set.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace interpreter {

NameSet::Slot NameSet::slotOf(std::string_view name) {
    Slot slot;
    std::copy(name.begin(), name.end(), slot.text.begin());
    // The twelve bytes (zero after the name) as two words, mixed so that
    // every byte reaches the low bits the table is indexed by.
    std::uint64_t first = 0;
    std::uint32_t rest = 0;
    std::memcpy(&first, slot.text.data(), sizeof first);
    std::memcpy(&rest, slot.text.data() + sizeof first, sizeof rest);
    std::uint64_t h = first * 0x9E3779B97F4A7C15ull ^ (rest + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0x165667B19E3779F9ull;
    h ^= h >> 29;
    slot.hash = static_cast<std::uint32_t>(h);
    return slot;
}

void NameSet::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.text[0] == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].text[0] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

bool NameSet::insert(std::string_view name) {
    if (name.empty() || name.size() > maxLength || name[0] == '\0') return false;
    const Slot slot = slotOf(name);
    // At most seven eighths full, so that a search always ends at a free
    // slot; the hashes, compared first, keep the longer runs cheap.
    if ((used_ + 1) * 8 > slots_.size() * 7) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots_[i].text[0] != 0) {
        if (slots_[i].hash == slot.hash && slots_[i].text == slot.text) return false;
        i = (i + 1) & mask;
    }
    slots_[i] = slot;
    ++used_;
    return true;
}

}  // namespace interpreter
