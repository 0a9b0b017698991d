// SPDX-License-Identifier: MIT
// Names in the mounted volume's directories: what a listing shows of an
// entry (its long name, else its 8.3 name with the lower-case flags that
// mtools and Windows set), finding an entry by either name without regard
// to case, and following a path of the mount to its entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ondisk/directory_entry.h"
#include "vornfs/mount_state.h"

namespace vornfs {

// Entries a listing shows: in use, no long-name entry, no volume label,
// not "." or "..".
bool listed(dos::DirectoryEntry entry);

// The name a listing shows for the 8.3 entry at `index`.
std::string shownName(dos::DirectoryImage& directory, std::size_t index);

// The 8.3 entry that `name` (UTF-8) names in directory `cluster`, by its
// 8.3 name or by its long name, in any case.
std::optional<std::size_t> findName(MountState& state, std::uint32_t cluster, std::string_view name);

// The mount wrote entries of directory `cluster`: the live long name at
// `index` is new (noteNamed), the one there is gone (forgetName), or any
// may have changed (forgetNames).
void noteNamed(MountState& state, std::uint32_t cluster, std::size_t index);
void forgetName(MountState& state, std::uint32_t cluster, std::size_t index);
void forgetNames(MountState& state, std::uint32_t cluster);

// What a path of the mount leads to: the root, or an entry.
struct Resolved {
    bool root = false;
    EntryPlace place;
};
// 0, or -ENOENT / -ENOTDIR / -EIO.
int resolvePath(MountState& state, std::string_view path, Resolved& resolved);
// The directory a path's last component lies in (its first cluster) and
// that component. 0, or a negative errno.
int resolveParent(MountState& state, std::string_view path, std::uint32_t& directory, std::string& leaf);

// The volume's image of a directory and its entry at a place; null when
// the directory cannot be read.
dos::DirectoryImage* directoryAt(MountState& state, std::uint32_t cluster);
std::optional<dos::DirectoryEntry> entryAt(MountState& state, const EntryPlace& place);

// The first cluster of the directory an entry stands for (0 for the root).
std::uint32_t directoryCluster(MountState& state, const Resolved& resolved);

}  // namespace vornfs
