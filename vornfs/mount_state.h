// SPDX-License-Identifier: MIT
// The run state of a mount: the options it was given, the one session of
// the volume it holds for its whole life, the recovery table kept beside
// it, and the files open through it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/block_device.h"
#include "volume/volume.h"

namespace vornfs {

struct MountOptions {
    std::string source;      // X: or the path of an image or device
    std::string mountPoint;  // where the file system appears
    bool foreground = false;
    bool debug = false;
    bool readOnly = false;
    bool allowOther = false;
    bool createTable = false;  // build the recovery table when the volume has none
    bool unprotected = false;  // mount read-write without a table
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    std::optional<mode_t> umask;
    std::optional<std::uint64_t> offset;
    std::optional<int> partition;
    bool help = false;
    bool version = false;
};

// Where a directory entry lies: the first cluster of its directory (0 for
// the root) and the index of its 8.3 entry there.
struct EntryPlace {
    std::uint32_t directory = 0;
    std::size_t index = 0;
    auto operator<=>(const EntryPlace&) const = default;
};

// The recovery table: its entry in the root, its clusters, and its bytes,
// held whole (as large as one FAT copy). Sectors changed in memory are
// written by writeTable.
struct RecoveryTable {
    bool present = false;
    EntryPlace place;
    std::vector<std::uint32_t> clusters;
    std::vector<std::uint8_t> bytes;
    std::set<std::uint32_t> changedSectors;  // by sector of the table
};

// The live entries of one directory by their long names, folded to upper
// case (directory_names), so that a lookup costs no walk of the directory.
struct LongNameIndex {
    std::unordered_map<std::string, std::size_t> entries;
};

// A file open through the mount. Every open of one file shares it; a file
// removed while open keeps its clusters until its last release.
struct OpenFile {
    EntryPlace place;
    std::uint32_t first = 0;
    std::uint32_t size = 0;
    unsigned users = 0;
    bool removed = false;
    // Its size and first cluster changed in memory, the entry not written
    // yet (held writes).
    bool entryHeld = false;
    // The time of change its held writes give the entry is in it already
    // (stamped when its attributes or times changed meanwhile): the
    // write-back leaves the times as they stand.
    bool changeStamped = false;
};

struct MountState {
    MountOptions options;
    std::string name;  // the source as messages name it
    std::unique_ptr<dos::ImageDevice> device;
    std::unique_ptr<dos::Volume> volume;
    bool writable = false;
    // FAT32: an entry's first cluster has a high word, and the root is a
    // cluster chain (still directory 0 here, as ".." names it).
    bool wideClusters = false;
    RecoveryTable table;
    // Where the next allocation starts looking (next fit).
    std::uint32_t cursor = 2;
    // FAT16's or FAT32's entry 1 as found at the mount, put back at its end.
    std::optional<std::uint32_t> shutdownLink;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t umask = 022;
    std::map<std::uint64_t, std::unique_ptr<OpenFile>> openFiles;  // by handle
    // By directory (its first cluster), made on first lookup and kept up
    // with every name the mount writes.
    std::unordered_map<std::uint32_t, LongNameIndex> longNames;
    std::uint64_t nextHandle = 1;
    // Writes held in memory, and since when: written back within a second.
    // Either the writes of open files (their data, the FAT they grew by,
    // their entries) or removals (the chains recorded in the table, the
    // entries marked erased, the FAT that frees them), never both; changes
    // of attributes and times join either kind.
    enum class Holding { nothing, fileWrites, removals };
    Holding holding = Holding::nothing;
    bool held = false;
    std::chrono::steady_clock::time_point heldSince;
};

}  // namespace vornfs
