// SPDX-License-Identifier: MIT
// Directory entries the mount writes: a new name (its long-name entries as
// mtools writes them, and a well-formed 8.3 alias unique in its directory),
// an entry's data and times, and the erasure of an entry with its
// long-name entries (every one marked E5h, never 00h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vornfs/mount_state.h"

namespace vornfs {

// Fields of an 8.3 entry beyond those every program reads: the lower-case
// flags, the time of creation (tenths, time, date), the date of last
// access and the high word of the first cluster (0 on FAT12 and FAT16).
inline constexpr std::size_t entryCaseFlags = 12;
inline constexpr std::size_t entryLongNameChecksum = 13;  // of a long-name entry
inline constexpr std::size_t entryCreationTenths = 13;
inline constexpr std::size_t entryCreationTime = 14;
inline constexpr std::size_t entryCreationDate = 16;
inline constexpr std::size_t entryAccessDate = 18;
inline constexpr std::size_t entryHighCluster = 20;

// Sets the times of a new entry's 32 bytes at `p` to now: its creation,
// its last change and its last access.
void stampCreation(std::uint8_t* p);

struct NewEntry {
    std::uint8_t attributes = 0x20;  // archive
    // For a rename: the old 8.3 entry, whose fields past the name it keeps.
    std::optional<std::array<std::uint8_t, 32>> from;
    // Otherwise the first cluster and size the new entry names.
    std::uint32_t first = 0;
    std::uint32_t size = 0;
    EntryPlace place;  // where the 8.3 entry went
};

// 0 when `name` (UTF-8) may name an entry; -EINVAL or -ENAMETOOLONG.
int checkName(const std::string& name);

// Writes the entries for `name` into directory `directory`: never-used
// slots first (a subdirectory grows for them), erased ones only when the
// root has no other room. 0, or -ENOSPC / -EIO / -EINVAL / -ENAMETOOLONG.
int makeEntry(MountState& state, std::uint32_t directory, const std::string& name, NewEntry& made);

// Sets the entry's first cluster and size; with `touch` its time of change
// (now) and the archive bit. Written at once.
bool setEntryData(MountState& state, const EntryPlace& place, std::uint32_t first, std::uint32_t size, bool touch);

// The entry's time of change and date of access set to now, its archive
// bit set, in memory only.
void stampChange(dos::DirectoryEntry entry);

// Marks the 8.3 entry at `place` and its long-name entries erased (E5h),
// everything else in them kept.
bool eraseEntry(MountState& state, const EntryPlace& place);

// Leaves, in free slots of the entry's directory, an erased copy of the
// entry at `place` and its long-name entries as they stand (so that the
// chain it names can be found again after the live entry lets go of it).
// False when there is no room or a write failed; the live entry is kept.
bool leaveErasedCopy(MountState& state, const EntryPlace& place);

}  // namespace vornfs
