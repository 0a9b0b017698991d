// SPDX-License-Identifier: MIT
#include "unquenz/name_index.h"

#include "ondisk/directory_entry.h"
#include "unquenz/recovery_state.h"

namespace unquenz {

NameIndex::Key NameIndex::keyOf(const std::uint8_t* name11) {
    Key k;
    // The first eight bytes fill low and the last three high, so keys are equal only when all 11
    // bytes are. The extension "TXT" gives high 545854h.
    for (int i = 0; i < 8; ++i) k.low |= std::uint64_t{name11[i]} << (8 * i);
    k.high = static_cast<std::uint32_t>(name11[8] | (name11[9] << 8) | (name11[10] << 16));
    return k;
}

bool NameIndex::counts(Directory& directory, std::size_t index) const {
    if (index >= end_) return false;
    const dos::DirectoryEntry e = directory.entry(index);
    return !e.deleted() && !e.longName() && !e.isVolumeLabel();
}

void NameIndex::build(Directory& directory) {
    built_ = true;
    counts_.clear();
    // end_ has to be settled before the counting loop, because counts() turns away every index
    // from end_ on.
    end_ = 0;
    while (end_ < directory.entryCount() && !directory.entry(end_).neverUsed()) ++end_;
    counts_.reserve(end_);
    for (std::size_t i = 0; i < end_; ++i)
        if (counts(directory, i)) ++counts_[keyOf(directory.entry(i).name())];
}

bool NameIndex::taken(Directory& directory, const dos::ShortName& name, std::size_t except) {
    if (!built_) build(directory);
    const auto found = counts_.find(keyOf(name.data()));
    if (found == counts_.end()) return false;
    std::uint32_t others = found->second;
    // The excepted entry is subtracted only if it was counted under this name: two live holders,
    // one of them excepted, leave 1, while an erased one takes nothing off.
    if (counts(directory, except) && keyOf(directory.entry(except).name()) == found->first) --others;
    return others > 0;
}

void NameIndex::add(Directory& directory, std::size_t index) {
    // Before the first build there is nothing to update, as build reads the entry itself.
    if (built_ && counts(directory, index)) ++counts_[keyOf(directory.entry(index).name())];
}

void NameIndex::remove(Directory& directory, std::size_t index) {
    if (!built_ || !counts(directory, index)) return;
    const auto found = counts_.find(keyOf(directory.entry(index).name()));
    if (found == counts_.end()) return;
    // A count that reaches zero leaves the map, so a name found there has at least one holder.
    if (--found->second == 0) counts_.erase(found);
}

}  // namespace unquenz
