// SPDX-License-Identifier: MIT
// The bytes of a file along its chain: reading them, writing at any offset
// (a gap past the end reads as zeros), and the clusters a file grows by,
// taken forward from the mount's cursor (next fit), so that the clusters
// freed last are taken last. A cluster taken has its recovery-table entry
// cleared, on the medium, before anything is written into it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vornfs/mount_state.h"

namespace vornfs {

// Bytes read from `offset` of a file of `size` bytes starting at `first`,
// or a negative errno.
long readAt(MountState& state, std::uint32_t first, std::uint32_t size, std::uint64_t offset,
            std::span<std::uint8_t> buffer);

// Writes `data` at `offset`, the file growing as needed (the gap from its
// old end filled with zeros); `first` and `size` follow. The entry is the
// caller's. 0, or -ENOSPC / -EFBIG / -EIO.
int writeAt(MountState& state, std::uint32_t& first, std::uint32_t& size, std::uint64_t offset,
            std::span<const std::uint8_t> data);
// The file grown to `newSize` with zeros (writeAt with no data).
int growFile(MountState& state, std::uint32_t& first, std::uint32_t& size, std::uint32_t newSize);

// `count` free clusters, linked into a chain in the FAT in memory (end
// marked), their table entries cleared on the medium. Empty when the volume
// has too few (nothing changed) or the table could not be written.
std::vector<std::uint32_t> takeClusters(MountState& state, std::uint32_t count);

// The clusters a file of `size` bytes needs.
std::uint32_t clustersFor(const MountState& state, std::uint64_t size);

}  // namespace vornfs
