// SPDX-License-Identifier: MIT
#include "interpreter/name_set.h"

#include <algorithm>
#include <cstdint>

namespace interpreter {

NameSet::Slot NameSet::slotOf(std::string_view name) {
    Slot slot;
    std::copy(name.begin(), name.end(), slot.text.begin());
    // FNV-1a over the characters.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    slot.hash = static_cast<std::uint32_t>(h ^ (h >> 32));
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
