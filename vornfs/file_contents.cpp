// SPDX-License-Identifier: MIT
#include "vornfs/file_contents.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "vornfs/recovery_table.h"

namespace vornfs {

namespace {

constexpr std::uint64_t largestFile = 0xFFFFFFFFull;

// Writes (or, with no data, zeros) the file bytes [from, from + length)
// through the chain, neighbouring clusters in one write. Clusters from
// index `firstNew` on were taken by this write: their data may be held.
// The bytes of a file from `at` on, up to `left` of them, that lie in one
// run of neighbouring clusters of `chain`: where they start on the device
// and how many they are (0 when `at` lies past the chain). A run does not
// cross from the clusters before index `firstNew` to those from it on.
struct DeviceRun {
    std::uint64_t device = 0;
    std::uint64_t bytes = 0;
};

DeviceRun runAt(const dos::VolumeLayout& layout, const std::vector<std::uint32_t>& chain, std::uint64_t at,
                std::uint64_t left, std::size_t firstNew = SIZE_MAX) {
    const std::uint64_t cb = layout.bytesPerCluster();
    const auto first = static_cast<std::size_t>(at / cb);
    if (first >= chain.size()) return {};
    const bool isNew = first >= firstNew;
    std::size_t i = first;
    std::uint64_t run = cb - at % cb;
    while (run < left && i + 1 < chain.size() && chain[i + 1] == chain[i] + 1 && (i + 1 >= firstNew) == isNew) {
        run += cb;
        ++i;
    }
    return {std::uint64_t{layout.clusterSector(chain[first])} * layout.bytesPerSector + at % cb, std::min(run, left)};
}

// Writes (or, with no data, zeros) the file bytes [from, from + length)
// through the chain, neighbouring clusters in one write. Clusters from
// index `firstNew` on were taken by this write: their data may be held.
bool writeThroughChain(MountState& state, const std::vector<std::uint32_t>& chain, std::uint64_t from,
                       std::uint64_t length, const std::uint8_t* data, std::size_t firstNew) {
    const dos::VolumeLayout& layout = state.volume->layout();
    const std::uint64_t cb = layout.bytesPerCluster();
    std::vector<std::uint8_t> zeros;
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t at = from + done;
        const DeviceRun r = runAt(layout, chain, at, length - done, firstNew);
        if (r.bytes == 0) return false;
        const auto run = static_cast<std::size_t>(r.bytes);
        std::span<const std::uint8_t> bytes;
        if (data != nullptr) {
            bytes = std::span(data + done, run);
        } else {
            if (zeros.size() < run) zeros.assign(run, 0);
            bytes = std::span(zeros.data(), run);
        }
        const bool isNew = at / cb >= firstNew;
        if (!(isNew ? state.volume->writeFileData(r.device, bytes) : state.volume->writeBytes(r.device, bytes)))
            return false;
        done += r.bytes;
    }
    return true;
}

}  // namespace

std::uint32_t clustersFor(const MountState& state, std::uint64_t size) {
    const std::uint64_t cb = state.volume->layout().bytesPerCluster();
    return static_cast<std::uint32_t>((size + cb - 1) / cb);
}

std::vector<std::uint32_t> takeClusters(MountState& state, std::uint32_t count) {
    dos::Volume& v = *state.volume;
    const dos::VolumeLayout& layout = v.layout();
    std::vector<std::uint32_t> taken;
    if (count == 0) return taken;
    if (!layout.isCluster(state.cursor)) state.cursor = 2;
    for (std::uint32_t i = 0; i < layout.clusterCount && taken.size() < count; ++i) {
        const std::uint32_t k = 2 + (state.cursor - 2 + i) % layout.clusterCount;
        if (v.fatLink(k) == 0) taken.push_back(k);
    }
    if (taken.size() < count) return {};
    for (std::size_t i = 0; i < taken.size(); ++i)
        v.setFatLink(taken[i], i + 1 < taken.size() ? taken[i + 1] : v.codec().endMark());
    state.cursor = taken.back() + 1;
    if (!clearClusters(state, taken)) {
        for (const std::uint32_t k : taken) v.setFatLink(k, 0);
        return {};
    }
    return taken;
}

long readAt(MountState& state, std::uint32_t first, std::uint32_t size, std::uint64_t offset,
            std::span<std::uint8_t> buffer) {
    if (offset >= size) return 0;
    const std::uint64_t length = std::min<std::uint64_t>(buffer.size(), size - offset);
    const std::vector<std::uint32_t> chain = state.volume->chain(first);
    std::uint64_t done = 0;
    while (done < length) {
        const DeviceRun r = runAt(state.volume->layout(), chain, offset + done, length - done);
        if (r.bytes == 0) return -EIO;
        if (!state.volume->readBytes(r.device,
                                     buffer.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(r.bytes))))
            return -EIO;
        done += r.bytes;
    }
    return static_cast<long>(length);
}

int writeAt(MountState& state, std::uint32_t& first, std::uint32_t& size, std::uint64_t offset,
            std::span<const std::uint8_t> data) {
    const std::uint64_t end = offset + data.size();
    if (end > largestFile) return -EFBIG;
    dos::Volume& v = *state.volume;
    std::vector<std::uint32_t> chain = first == 0 ? std::vector<std::uint32_t>{} : v.chain(first);
    const std::size_t firstNew = chain.size();
    const std::uint32_t needed = clustersFor(state, std::max<std::uint64_t>(end, size));
    if (needed > chain.size()) {
        const std::vector<std::uint32_t> more = takeClusters(state, needed - static_cast<std::uint32_t>(chain.size()));
        if (more.empty()) return v.freeClusterCount() < needed - chain.size() ? -ENOSPC : -EIO;
        if (chain.empty())
            first = more.front();
        else
            v.setFatLink(chain.back(), more.front());
        chain.insert(chain.end(), more.begin(), more.end());
    }
    if (offset > size && !writeThroughChain(state, chain, size, offset - size, nullptr, firstNew)) return -EIO;
    if (!data.empty() && !writeThroughChain(state, chain, offset, data.size(), data.data(), firstNew)) return -EIO;
    // The FAT after the data it names (both held while the volume holds its
    // FAT); the entry, the caller's, after both.
    if (!v.flushFat()) return -EIO;
    size = static_cast<std::uint32_t>(std::max<std::uint64_t>(size, end));
    return 0;
}

int growFile(MountState& state, std::uint32_t& first, std::uint32_t& size, std::uint32_t newSize) {
    return writeAt(state, first, size, newSize, {});
}

}  // namespace vornfs
