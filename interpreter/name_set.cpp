// SPDX-License-Identifier: MIT
#include "interpreter/name_set.h"

#include <algorithm>
#include <cstdint>

namespace interpreter {

NameSet::Slot NameSet::slotOf(std::string_view name) {
    Slot slot{};
    std::copy(name.begin(), name.end(), slot.begin());
    return slot;
}

std::size_t NameSet::hashOf(const Slot& slot) {
    // FNV-1a over the twelve bytes.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char c : slot) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

void NameSet::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot[0] == 0) continue;
        std::size_t i = hashOf(slot) & mask;
        while (slots_[i][0] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

bool NameSet::insert(std::string_view name) {
    if (name.empty() || name.size() > maxLength || name[0] == '\0') return false;
    const Slot slot = slotOf(name);
    // At most seven eighths full, so that a search always ends at a free
    // slot and stays short.
    if ((used_ + 1) * 8 > slots_.size() * 7) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hashOf(slot) & mask;
    while (slots_[i][0] != 0) {
        if (slots_[i] == slot) return false;
        i = (i + 1) & mask;
    }
    slots_[i] = slot;
    ++used_;
    return true;
}

}  // namespace interpreter
