// SPDX-License-Identifier: MIT
#include "volume/held_sectors.h"

namespace dos {

HeldSectors::Runs::const_iterator HeldSectors::findRun(std::uint32_t sector) const {
    if (runHolds(last_, sector)) return last_;
    auto it = runs_.upper_bound(sector);
    // The run before the first one that starts after `sector` is the only one that can hold it;
    // with none before, it is not held.
    if (it == runs_.begin()) return runs_.end();
    --it;
    return runHolds(it, sector) ? it : runs_.end();
}

std::span<std::uint8_t> HeldSectors::from(std::uint32_t sector) {
    if (!runHolds(last_, sector)) {
        auto it = runs_.upper_bound(sector);
        if (it == runs_.begin() || !runHolds(--it, sector)) return {};
        // Remembered for the next call, which findRun(), being const, leaves to its callers.
        last_ = it;
    }
    return std::span<std::uint8_t>(last_->second).subspan(std::size_t{sector - last_->first} * bps_);
}

std::span<const std::uint8_t> HeldSectors::from(std::uint32_t sector) const {
    const auto it = findRun(sector);
    if (it == runs_.end()) return {};
    return std::span<const std::uint8_t>(it->second).subspan(std::size_t{sector - it->first} * bps_);
}

bool HeldSectors::overlaps(std::uint32_t first, std::uint64_t last) const {
    if (runs_.empty()) return false;
    if (contains(first)) return true;
    // Runs that start before `first` end before it here, so the next one decides: for 13 .. 20 it
    // must start at 20 or earlier.
    const auto after = runs_.upper_bound(first);
    return after != runs_.end() && after->first <= last;
}

// Growing a run may move its bytes, so spans given out for it earlier end here.
std::span<std::uint8_t> HeldSectors::hold(std::uint32_t sector, std::span<const std::uint8_t> bytes) {
    bytes_ += bps_;
    const auto after = runs_.upper_bound(sector);
    auto run = after;
    if (run != runs_.begin() && std::prev(run)->first + sectorsOf(std::prev(run)->second) == sector) {
        --run;
        run->second.insert(run->second.end(), bytes.begin(), bytes.end());
    } else {
        run = runs_.emplace_hint(after, sector, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // A run that now reaches the next one takes it in: sectors held one
    // after another on the volume are one run, found in one look.
    if (after != runs_.end() && after->first == sector + 1) {
        // With 10 .. 12 and 14 held, sector 13 was added to the first run, which now takes in 14
        // and becomes 10 .. 14.
        run->second.insert(run->second.end(), after->second.begin(), after->second.end());
        runs_.erase(after);
    }
    // Needed after the erase too: last_ may have stood on the run just removed.
    last_ = run;
    return std::span<std::uint8_t>(run->second).subspan(std::size_t{sector - run->first} * bps_);
}

}  // namespace dos
