// SPDX-License-Identifier: MIT
// File data held in memory over sectors a file had, whole sectors, kept in
// runs of sectors that follow one another on the volume: a piece of a file
// written again and again (a window of a table moved to and fro) is one
// copy in and one copy out, whatever its sectors.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace dos {

class HeldSectors {
public:
    explicit HeldSectors(std::uint32_t bytesPerSector) : bps_(bytesPerSector) {}
    // It keeps an iterator into its own runs.
    HeldSectors(const HeldSectors&) = delete;
    HeldSectors& operator=(const HeldSectors&) = delete;

    bool empty() const { return runs_.empty(); }
    // Bytes held in all.
    std::size_t bytes() const { return bytes_; }
    void clear() {
        runs_.clear();
        last_ = runs_.end();
        bytes_ = 0;
    }
    bool contains(std::uint32_t sector) const { return !from(sector).empty(); }
    // The bytes held from `sector` to the end of its run; empty when the
    // sector is not held.
    std::span<std::uint8_t> from(std::uint32_t sector);
    std::span<const std::uint8_t> from(std::uint32_t sector) const;
    // True when a sector of first .. last (inclusive) is held.
    bool overlaps(std::uint32_t first, std::uint64_t last) const;
    // Holds `sector` (not held yet) with `bytes` (one sector) and gives
    // back what from() gives for it.
    std::span<std::uint8_t> hold(std::uint32_t sector, std::span<const std::uint8_t> bytes);
    // Each run of sectors held, in the order of the volume, runs that follow
    // one another joined: f(first sector, its bytes).
    template <typename F>
    bool forEachRun(F f) const {
        std::vector<std::uint8_t> joined;
        for (auto it = runs_.begin(); it != runs_.end();) {
            const std::uint32_t first = it->first;
            auto next = std::next(it);
            if (next == runs_.end() || next->first != first + sectorsOf(it->second)) {
                if (!f(first, std::span<const std::uint8_t>(it->second))) return false;
                it = next;
                continue;
            }
            joined.assign(it->second.begin(), it->second.end());
            for (it = next; it != runs_.end() && it->first == first + joined.size() / bps_; ++it)
                joined.insert(joined.end(), it->second.begin(), it->second.end());
            if (!f(first, std::span<const std::uint8_t>(joined))) return false;
        }
        return true;
    }

private:
    std::uint32_t sectorsOf(const std::vector<std::uint8_t>& run) const {
        return static_cast<std::uint32_t>(run.size() / bps_);
    }

    using Runs = std::map<std::uint32_t, std::vector<std::uint8_t>>;
    bool runHolds(Runs::const_iterator run, std::uint32_t sector) const {
        return run != runs_.end() && sector >= run->first &&
               std::size_t{sector - run->first} * bps_ < run->second.size();
    }
    // The run that holds `sector`, or runs_.end(). The run found or grown
    // last is asked first: a window of a file written and read again, piece
    // by piece, lies in one.
    Runs::const_iterator findRun(std::uint32_t sector) const;

    std::uint32_t bps_;
    std::size_t bytes_ = 0;
    // By first sector; a run grows at its end, and takes in the run it then
    // reaches.
    Runs runs_;
    Runs::iterator last_ = runs_.end();
};

}  // namespace dos
