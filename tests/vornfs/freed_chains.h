// SPDX-License-Identifier: MIT
// The check a vornfs mount must pass after any interruption: wherever a
// cluster of a file or folder that `before` held is free in `after`, the
// table `after` holds records that file's whole chain as `before` had it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"

namespace vorn_test {

// Whether a chain may have grown by a cluster between its recording and
// the interruption (a folder that got more entries): then its last
// recorded cluster links on to any cluster of the volume.
enum class GrownTail { refused, allowed };

namespace freed_chains_detail {

namespace fi = fat_image;

struct Held {
    std::uint32_t start = 0;
    std::string name;
};

// Files and folders (short entries with clusters), every directory walked.
inline void collect(fi::ByteView image, const fi::Layout& l, std::uint32_t directory, std::vector<Held>& out,
                    int depth = 0) {
    for (const fi::DirectoryEntry& e : fi::directorySlots(image, l, directory)) {
        if (e.bytes[0] == 0xE5 || e.bytes[0] == '.' || e.isLongNamePart() || (e.attributes() & 0x08) != 0) continue;
        if (e.startCluster() < 2) continue;
        out.push_back({e.startCluster(), e.name11()});
        if (e.isDirectory() && depth < 8) collect(image, l, e.startCluster(), out, depth + 1);
    }
}

}  // namespace freed_chains_detail

// Empty when every chain that `after` frees of what `before` held is in
// the table `after` holds; else what is missing.
inline std::string freedWithoutRecord(const fat_image::Bytes& before, const fat_image::Bytes& after,
                                      GrownTail tail = GrownTail::refused) {
    namespace fi = fat_image;
    using freed_chains_detail::Held;
    const fi::Layout l = fi::layoutOf(before);
    std::vector<Held> held;
    freed_chains_detail::collect(before, l, 0, held);
    const fi::Bytes table = fi::tableBytes(after, l);
    for (const Held& h : held) {
        const std::vector<std::uint32_t> chain = fi::chainOf(before, l, h.start);
        bool freed = false;
        for (std::uint32_t k : chain) freed = freed || fi::fatEntry(after, l, 0, k) == 0;
        if (!freed) continue;
        if (table.empty()) return h.name + " lost clusters and the image holds no whole table\n";
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::uint32_t k = chain[i];
            const std::uint32_t recorded = fi::tableEntry(table, 0, l, k);
            const bool grown =
                tail == GrownTail::allowed && i + 1 == chain.size() && recorded >= 2 && recorded <= l.lastCluster();
            if (recorded != fi::fatEntry(before, l, 0, k) && !grown)
                return h.name + " lost clusters and the table lacks its link at cluster " + std::to_string(k) + "\n";
        }
    }
    return {};
}

}  // namespace vorn_test
