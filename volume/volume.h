// SPDX-License-Identifier: MIT
// volume/: one mounted FAT volume over a storage device: its geometry
// from the boot sector, the FAT and directories in memory, and the order
// in which held changes reach the device. It uses storage/ and ondisk/,
// nothing above; it knows nothing of drive letters, processes or files
// open by handle.
//
// A mounted FAT12/FAT16/FAT32 volume: sectors, the FAT (first copy, or the
// active one where FAT32 mirroring is off, held in memory, changes written
// to every copy that is kept) and directories.
//
// A Volume lives either for one service call or, when the program runs one
// session of the volume, for the whole run, under the device's lock: no other
// program changes the volume meanwhile, so what it holds is never stale.
// Sectors read once are served from memory afterwards. Every change reaches
// the device before the call that makes it ends (the FAT at flushFat), in the
// order the calls give, so that an interruption leaves what it would leave
// without the memory - except deletions made while buffering (DOS's own
// buffers), which wait for writeBack(), and the data of a file written while
// the FAT is held for it, which waits for the file's close.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "storage/block_device.h"
#include "ondisk/boot_sector.h"
#include "ondisk/directory_entry.h"
#include "ondisk/fat_codec.h"
#include "ondisk/fat_view.h"
#include "volume/fat_copies.h"
#include "volume/fat_store.h"
#include "volume/held_sectors.h"

namespace dos {

// The most a directory holds. DOS lets a directory grow to 2 MiB (65,536
// entries); the last of those is left unused, so that the position after
// any entry fits the 16-bit search position of findNext, whose largest
// value marks a finished search.
inline constexpr std::size_t maxDirectoryBytes = std::size_t{2} << 20;
inline constexpr std::size_t maxDirectoryEntries = maxDirectoryBytes / entrySize - 1;

// A directory read whole into memory: its entries, and for each sector of
// it the volume sector it came from, so that an entry can be written back.
// The entries in use before the first never-used one (where DOS stops
// looking) can be found by name without reading them all.
struct DirectoryImage {
    std::uint32_t cluster = 0;  // first cluster; 0 for the root directory
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sectors;

    std::size_t entryCount() const { return bytes.size() / entrySize; }
    DirectoryEntry entry(std::size_t index) { return DirectoryEntry{bytes.data() + index * entrySize}; }

    // Index of the first never-used entry (entryCount() when none is).
    std::size_t end();
    // The first entry from `from` on, before end(), in use and no long-name
    // entry, whose 11 name bytes are `name11`; npos when there is none.
    // nextNamed gives the next such entry after `index` (which must be one).
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t firstNamed(const std::uint8_t* name11, std::size_t from = 0);
    std::size_t nextNamed(std::size_t index) const;
    // Entry `index` has been changed in `bytes`: the index follows.
    void noteChanged(std::size_t index);

private:
    // The 11 name bytes as two words.
    struct NameKey {
        std::uint64_t low = 0;
        std::uint32_t high = 0;
        bool operator==(const NameKey&) const = default;
    };
    struct NameHash {
        std::size_t operator()(const NameKey& k) const {
            return static_cast<std::size_t>((k.low ^ (std::uint64_t{k.high} << 29)) * 0x9E3779B97F4A7C15ull >> 7);
        }
    };
    static NameKey keyOf(const std::uint8_t* name11);

    // end_ is found by a scan on first use; the index of names is built
    // only when a name is first looked up (a wildcard search never needs
    // it), and both follow every change from then on.
    void findEnd();
    void buildIndex();
    void indexEntry(std::size_t index);
    void unindexEntry(std::size_t index);

    bool endKnown_ = false;
    bool indexed_ = false;
    std::size_t end_ = 0;
    // The first entry of each name; the entries of a name are linked in
    // ascending order through nextSame_.
    std::unordered_map<NameKey, std::uint32_t, NameHash> firstByName_;
    std::vector<std::uint32_t> nextSame_;  // noLink at the last
    std::vector<std::uint8_t> isIndexed_;  // 1 for an entry in the index
    std::vector<NameKey> indexedKey_;      // and the key it is there under
    static constexpr std::uint32_t noLink = 0xFFFFFFFF;
};

class Volume {
public:
    // Reads and checks the boot sector and (with loadFat) the first FAT
    // copy. Null on failure, with the reason in `error`.
    static std::unique_ptr<Volume> mount(BlockDevice& device, std::string& error, bool loadFat = true);
    // Held in place: it points into its own maps.
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    const VolumeLayout& layout() const { return layout_; }
    const FatCodec& codec() const { return codec_; }
    BlockDevice& device() { return device_; }

    // Makes the first FAT copy ready when it is not yet: a FAT12/FAT16 copy
    // is read whole, a FAT32 one from its start, the rest where it is needed.
    bool loadFat();
    bool fatLoaded() const { return fat_.isOpen(); }

    // Sectors read from the device are kept in memory unless `keep` is
    // false (a directory image holds its own copy).
    bool readSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer, bool keep = true);
    bool writeSectors(std::uint32_t first, std::span<const std::uint8_t> data);
    // Any byte range of the volume, through the same memory.
    bool readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer);
    // The first run of sectors from `first` on that may hold anything but
    // zeros, [first, second): the sectors before it and after it (up to the
    // next such run) lie in holes of the device (BlockDevice::dataFrom).
    // Every sector from `first` on where the device cannot tell, where
    // memory holds a change not yet on the device, or where `first` lies
    // before the data area; none (both totalSectors) where no sector does.
    std::pair<std::uint32_t, std::uint32_t> sectorsWithDataFrom(std::uint32_t first) const;
    bool writeBytes(std::uint64_t offset, std::span<const std::uint8_t> data);
    // The same for bytes of a directory entry (an open file's), which
    // reach the medium after the FAT and data written before them when the
    // entry `namesMore` clusters than it did.
    bool writeEntryBytes(std::uint64_t offset, std::span<const std::uint8_t> data, bool namesMore = true);
    // The data of a growing file, in clusters its growth took. While the
    // FAT is held for the file (and no deletion is buffered) it stays in
    // memory, joined to the data just before it, until any other write or
    // read reaches the device or writeBack(): a file written sector by
    // sector reaches the device in a few writes, still before the FAT and
    // the entry that name its clusters.
    bool writeFileData(std::uint64_t offset, std::span<const std::uint8_t> data);
    // The data of a file over clusters it already has. While the FAT is
    // held for a file (and no deletion is buffered) it stays in memory as
    // whole sectors (the rest of a sector read first), which memory shows
    // from then on, wherever in the file it lands and however often, until
    // any other write reaches the device, barrier() or writeBack(): then
    // each run of neighbouring sectors is written at once. A file written
    // window by window over its clusters thus reaches the device in a few
    // writes at its close, before its entry.
    bool writeFileOver(std::uint64_t offset, std::span<const std::uint8_t> data);

    // The FAT: cluster k's link (the value of its entry) in the first copy
    // in memory, its sectors read first where they are not. setFatLink
    // changes the copy in memory; flushFat writes every changed FAT sector
    // to every copy. A FAT sector that cannot be read gives links that end
    // every chain and take no cluster, and leaves the volume unsettled, its
    // FAT never written.
    std::uint32_t fatLink(std::uint32_t k) const;
    void setFatLink(std::uint32_t k, std::uint32_t value);
    // Entries 0 and 1 of the FAT, which name no cluster (the media byte,
    // and the clean-shutdown and no-error bits in entry 1): set in memory,
    // written by flushFat as every other change.
    std::uint32_t reservedLink(std::uint32_t k) const { return k < 2 ? fatLink(k) : 0; }
    void setReservedLink(std::uint32_t k, std::uint32_t value);
    bool flushFat();
    std::uint32_t freeClusterCount() const;
    // True when at least `wanted` clusters are free: the scan stops there,
    // as a file written piece by piece asks before every piece.
    bool hasFreeClusters(std::uint32_t wanted) const;
    // Takes the first free cluster from `near` on (wrapping round) that no
    // erased entry claims, or, when every free cluster is claimed so, the
    // first free one; marks it as the end of a chain and, when `zero`,
    // clears its sectors. 0 when the volume is full or the clear fails, and
    // when that cluster, free in the FAT, is claimed by a live entry (its
    // start, or in its chain): the FAT is damaged there, and the cluster may
    // hold a file's data. Claims are those of every directory of the volume
    // (read for the purpose). An erased entry claims, where its first
    // cluster is free, that cluster and the free ones after it that its size
    // needs (a folder its first cluster): where an erased file's data lies
    // when it was not fragmented, and what a guess would restore. A chain
    // the recovery table records is not known here; it begins at the same
    // first cluster.
    std::uint32_t allocateCluster(std::uint32_t near, bool zero);
    // Shown every cluster allocateCluster is about to take, before it is
    // cleared or marked: false refuses the allocation (it gives 0). A
    // program that keeps a record of clusters (a recovery table kept true)
    // updates it here, before anything is written into the cluster.
    using AllocationGuard = std::function<bool(std::uint32_t cluster)>;
    void setAllocationGuard(AllocationGuard guard) { allocationGuard_ = std::move(guard); }
    // How many free clusters no entry claims (see allocateCluster), counted
    // up to `wanted`: allocations that take no more stay off what erased
    // files may still hold.
    std::uint32_t unclaimedFreeClusters(std::uint32_t wanted);
    // The clusters of the chain from `first`, in order, by walkChain: it
    // ends at an end mark (or any link that names no cluster of the volume:
    // free, reserved, bad) and at a cluster already walked, so a damaged FAT
    // (a loop) can make it neither run for ever nor name a cluster twice.
    std::vector<std::uint32_t> chain(std::uint32_t first) const;
    // The same, kept by the volume until the next walk: valid while nothing
    // asks for another chain.
    const std::vector<std::uint32_t>& walkedChain(std::uint32_t first) const;
    // Sets every entry of the chain from `first` to zero.
    void freeChain(std::uint32_t first);

    // Directories. A subdirectory is read along its chain up to
    // maxDirectoryBytes and shows at most maxDirectoryEntries entries.
    // loadDirectory gives a copy; directory() the volume's own image, read on
    // first use and kept (null when it cannot be read). An image stays valid
    // until the end of the service call even when a write makes the volume
    // read it again.
    bool loadDirectory(std::uint32_t cluster, DirectoryImage& directory);
    DirectoryImage* directory(std::uint32_t cluster);
    // Writes entry `index` of `directory` as it now stands in memory.
    bool writeEntry(DirectoryImage& directory, std::size_t index);
    // Appends one cleared cluster to a subdirectory, or to the root of a
    // FAT32 volume (no other root can grow, nor a directory past
    // maxDirectoryBytes).
    bool growDirectory(DirectoryImage& directory);

    // Buffering: from startBuffering() on, writeEntry() and flushFat() change
    // memory only, until writeBack() writes every changed directory sector
    // and then every changed FAT sector to every copy, each run of
    // neighbouring sectors at once. Only deletions are buffered: the entries
    // marked deleted reach the device before their chains are freed, so an
    // interruption leaves lost clusters at worst.
    void startBuffering() { buffering_ = true; }
    // Growth of an open file: from holdFatForFile() on, flushFat() leaves
    // the FAT in memory until releaseFatHold() (the file's close), so that a
    // new file's clusters reach the FAT only just before its entry names
    // them: an interruption leaves lost clusters, not a chain longer than
    // the size its entry gives. writeBack() and growDirectory() write the
    // FAT whatever is held.
    void holdFatForFile() { fatHeld_ = true; }
    void releaseFatHold() { fatHeld_ = false; }
    bool buffered() const { return buffering_ || fatHeld_ || !heldData_.empty() || !heldSectors_.empty(); }
    bool writeBack();

    // Makes a FAT32 volume's FSInfo sector exact again after changes of the
    // FAT (see fsInfo_ below), unless something is still held back or a
    // write failed: the FAT on the medium first, then the count and the
    // hint, on the medium before anything after them. A barrier does it
    // too; the services call it when they let a changed volume go. False
    // when a write or a flush failed.
    bool settleFsInfo();

    // Tells this mounted volume from every other one of the run, and counts
    // its changes (every write, every directory entry changed, every image
    // let go of): what was found on it holds while the count stays.
    std::uint64_t serial() const { return serial_; }
    std::uint64_t changes() const { return changes_; }

    // A barrier: every write made so far reaches the medium before any
    // later one (the device's flush), held file data first. The volume
    // sets its own barriers where its writes must reach the medium in
    // order (see orderBefore); a program that writes sectors itself, or
    // hands the volume on to another program, sets this one. False, the
    // volume then unsettled, when the device could not flush.
    bool barrier();

    // True when a write was refused because the device no longer held what
    // this volume had read there (or written): another program changed the
    // volume meanwhile. Nothing of the write was made.
    bool changedByOther() const { return changedByOther_; }

    // Whether every FAT copy on the device holds what the first one does
    // (as far as it can be read). Where they differ, the first copy is the
    // one this volume uses and writes into every copy. With `whereRead`
    // only where this volume has read the first copy so far: all of a
    // FAT12/FAT16 copy, the chunks of a FAT32 one that were needed.
    bool fatCopiesAgree(bool whereRead = false);

    // True when memory may differ from the device other than by buffering:
    // FAT changes not yet flushed, or a write that failed. Such a volume is
    // read afresh.
    bool unsettled() const { return writeFailed_ || fatUnreadable_ || (!buffering_ && !fatHeld_ && fatDirty_); }
    // The end of a service call: images dropped during it are let go.
    void endCall() { retired_.clear(); }

private:
    Volume(BlockDevice& device, const VolumeLayout& layout);

    bool readFromDevice(std::uint32_t first, std::uint32_t count, std::uint8_t* out);
    // Reads a directory from the device (and what memory holds of its
    // sectors) into `directory`.
    bool readDirectory(std::uint32_t cluster, DirectoryImage& directory);
    // After `length` bytes at `offset` reached the device (or failed to):
    // memory follows, and directory images other than `keep` that hold
    // those bytes are dropped.
    // With `keepAll` no directory image is dropped (they already hold the
    // bytes written back).
    void noteWritten(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok, const DirectoryImage* keep,
                     bool keepAll = false);
    void dropDirectory(std::uint32_t cluster);
    // Before a write of `data` at `offset` drops the image of `cluster`:
    // its sectors not held otherwise are kept as sectors, the write on them.
    void keepAsSectors(std::uint32_t cluster, std::uint64_t offset, std::span<const std::uint8_t> data);
    // Puts the part of a write of `data` at `offset` that falls on `sector`
    // into `bytes`, that sector's bytes in memory.
    void applyWrite(std::uint32_t sector, std::uint8_t* bytes, std::uint64_t offset,
                    std::span<const std::uint8_t> data) const;
    // True for the volume's own image of its directory (not a copy).
    bool isOwnImage(const DirectoryImage& directory) const;
    // Writes the changed FAT sectors to every copy, runs at once.
    // With `checked`, the caller has just found the changed sectors as seen.
    bool writeFatSectors(bool checked = false);
    // What a write is, for the order in which writes must reach the medium
    // across a power cut (a killed process loses nothing written, but a
    // power cut may keep any part of what was written since the last
    // flush):
    // - an entry that names clusters must not land before the FAT and the
    //   data it names: a write of entries waits for every allocation,
    //   data and sector write before it;
    // - a FAT that frees clusters must not land before the entries that
    //   let go of them: a FAT write that frees waits for every entry
    //   written before it.
    // Nothing else waits: a FAT that only allocates may land before or
    // after an entry that names none of it, data before or after anything
    // but the entry that names it.
    enum class WriteKind { entries, allocation, fatFrees };
    // Whether the device still holds, in sectors first to first + count - 1,
    // what this volume read there or wrote (the first FAT copy and every
    // directory sector it read; other sectors are not compared). When not,
    // another program changed the volume: changedByOther() from then on,
    // and false, as when the device cannot be read.
    bool stillAsSeen(std::uint32_t first, std::uint32_t count);
    // The same for every sector a write-back is about to write: the
    // directory sectors held back and the FAT sectors changed.
    bool writeBackStillAsSeen();
    // Whether the device is still as long as it was: one cut short by
    // another program counts as a change by it (a write-back past its new
    // end would grow it back).
    bool deviceStillWhole();
    bool fatStillAsSeen();
    // After `data` was written at `offset` (or failed to be): what the
    // device holds, as far as the volume knows it.
    void noteOnDevice(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok);
    // The same for the sectors a write of `size` bytes at `offset` touches.
    bool bytesStillAsSeen(std::uint64_t offset, std::size_t size);
    // The barrier a write of `kind` needs first, if any; false when it
    // failed.
    bool orderBefore(WriteKind kind);
    void noteDeviceWrite(WriteKind kind);
    // A write of `kind` straight to the device, after the checks every such
    // write makes: no other program changed those sectors, what is held
    // reaches the device first, and (when `ordered`) the barrier the kind
    // needs. Memory follows, the image `keep` kept.
    bool writeThrough(std::uint64_t offset, std::span<const std::uint8_t> data, WriteKind kind, bool ordered,
                      const DirectoryImage* keep);
    // Writes the file data held in memory (writeFileData); true when there
    // is none left.
    bool writeHeldData();
    // Writes the sectors held in memory (writeFileOver), each run of
    // neighbouring ones at once, when the device still holds what this
    // volume saw there; true when there are none left. With `checked`, the
    // caller has just found them as seen.
    bool writeHeldSectors(bool checked = false);
    // Both, before any other write.
    bool writeHeld(bool checked = false) { return writeHeldData() && writeHeldSectors(checked); }
    bool heldSectorsStillAsSeen();
    // Whether [offset, offset + size) touches the held growth data, or a
    // held sector.
    bool overlapsHeldData(std::uint64_t offset, std::size_t size) const;
    bool overlapsHeldSectors(std::uint64_t offset, std::size_t size) const;
    // True when a directory sector of first .. first + count - 1 waits in
    // pendingSectors_.
    bool pendingIn(std::uint32_t first, std::uint32_t count) const;

    BlockDevice& device_;
    std::uint64_t serial_;
    std::uint64_t changes_ = 0;
    VolumeLayout layout_;
    FatCodec codec_;
    // The first copy as read where read, with what the device holds there
    // (see FatStore); read on demand, even by calls that change nothing.
    mutable FatStore fat_;
    mutable bool fatUnreadable_ = false;
    // Brings `count` bytes of the copy from byte `at` on into memory.
    bool needFat(std::uint32_t at, std::uint32_t count) const;
    // Sets entry k, in memory, of a FAT brought in where it lies: its sectors
    // noted as changed, the device's bytes kept before their first change.
    // noteFatChanged() follows once for the entries set together.
    void storeLink(std::uint32_t k, std::uint32_t value);
    void noteFatChanged();
    // Frees the entries of `clusters` in memory, as setFatLink(k, 0) for each.
    void freeLinks(const std::vector<std::uint32_t>& clusters);
    // How many of clusters 2 .. lastCluster are free, up to `enough` (see
    // FatView::countFree); chunks not in memory are read, counted and let go.
    std::uint32_t countFree(std::uint32_t enough) const;
    ChangedFatSectors dirtyFatSectors_;
    // The links that join new clusters to the end of a chain on the medium
    // (a file or folder that grows), by the chain's last cluster there: what
    // its entry held in memory before the link (the chain's end). They
    // reach the medium after the new clusters' own entries, with a flush
    // between (writeFatSectors).
    std::map<std::uint32_t, std::uint32_t> joins_;
    // Whether join k's link needs no flush before it: its entry and those
    // of every cluster the chain runs on into from it lie in one sector,
    // which reaches the medium whole.
    bool joinInOneSector(std::uint32_t k) const;
    // Cluster k's entry as the device holds it, as far as known (a sector
    // that could not be compared counts as in use).
    std::uint32_t linkOnDevice(std::uint32_t k) const;
    bool writeFailed_ = false;
    bool changedByOther_ = false;
    // What the device holds as far as this volume knows it: the sectors of
    // the first FAT copy read (in fat_), and each directory sector read
    // (both with every write this volume made since), against which a
    // write checks that no other program changed them.
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> seenSectors_;
    // Written since the device's last flush: entries; anything else. A
    // volume mounted afresh cannot know what was written through the one
    // before it, so it takes both as written (the device's flush costs
    // nothing when nothing was).
    bool unflushedEntries_ = true;
    bool unflushedOther_ = true;
    // The FAT in memory frees clusters that the device's copies may still
    // link (cleared when the FAT has been written).
    bool fatFrees_ = false;
    bool buffering_ = false;
    bool fatDirty_ = false;
    bool fatHeld_ = false;
    // File data not written yet: heldData_ belongs at byte heldAt_. At most
    // heldDataLimit bytes; more is written first.
    static constexpr std::size_t heldDataLimit = std::size_t{1} << 20;
    std::uint64_t heldAt_ = 0;
    std::vector<std::uint8_t> heldData_;
    // File data over clusters a file had, by sector, whole sectors (at most
    // heldDataLimit bytes in all; more is written first).
    HeldSectors heldSectors_;
    // A directory sector changed while buffering, whole: its own bytes, or,
    // while the volume's own image of its directory holds them, where they
    // lie in that image (copied out before the image is let go of).
    struct PendingSector {
        std::vector<std::uint8_t> bytes;
        const DirectoryImage* image = nullptr;
        std::size_t offset = 0;
        const std::uint8_t* data() const { return image != nullptr ? image->bytes.data() + offset : bytes.data(); }
    };
    std::map<std::uint32_t, PendingSector> pendingSectors_;
    std::map<std::uint32_t, PendingSector>::iterator lastPending_ = pendingSectors_.end();
    void copyOut(PendingSector& pending) const;

    // Sectors outside the first FAT copy, as read or written. Cleared when
    // it grows past cacheLimitBytes, so that reading large files does not
    // keep them.
    static constexpr std::size_t cacheLimitBytes = std::size_t{64} << 20;
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> sectors_;
    std::size_t cachedBytes_ = 0;

    std::unordered_map<std::uint32_t, std::unique_ptr<DirectoryImage>> directories_;
    DirectoryImage* lastDirectory_ = nullptr;  // the one directory() gave last
    std::unordered_multimap<std::uint32_t, std::uint32_t> directoryOfSector_;
    // The clusters of the data area (counted from 0) in which a directory
    // image ever held a sector (never cleared), so that most writes need no
    // look into directoryOfSector_.
    std::unordered_set<std::uint32_t> directoryClusters_;
    void noteDirectorySector(std::uint32_t sector, std::uint32_t cluster);
    // False when no directory image can hold a sector of first .. last.
    bool mayHoldDirectory(std::uint32_t first, std::uint32_t last) const;
    std::vector<std::unique_ptr<DirectoryImage>> retired_;

    mutable ChainScratch walked_;
    // Counts the changes of the FAT in memory; the last chain walked holds
    // while it stays (a file read or written piece by piece asks for its
    // chain before every piece).
    std::uint64_t fatVersion_ = 0;
    struct WalkedChain {
        std::uint32_t first = 0;
        std::uint64_t fatVersion = ~std::uint64_t{0};
        std::vector<std::uint32_t> clusters;
    };
    mutable WalkedChain lastChain_;
    // By cluster: claimed by a live entry, and by an erased one (see
    // allocateCluster); made anew when a directory has been read since.
    std::vector<bool> claimed_;
    std::vector<bool> claimedByErased_;
    bool claimsStale_ = true;
    bool claimedByEntry(std::uint32_t k);
    bool claimedByErased(std::uint32_t k);
    // Reads every directory (the root and every live subdirectory, each
    // once) and gives their first clusters; findClaims then finds both
    // claims in them.
    std::vector<std::uint32_t> readEveryDirectory();
    void findClaims();
    std::vector<std::uint32_t> freeing_;  // freeChain's walk, its room kept

    // The FSInfo sector of a FAT32 volume, kept right across an
    // interruption: before the first FAT change reaches the device its free
    // count says "unknown" (on the medium before the change, by a flush);
    // at settleFsInfo() the exact count and a next-free hint that only
    // moves forward, past the highest cluster this volume took. The backup
    // boot sector is never written.
    bool fsInfoBeforeFatChange();
    bool writeFsInfo(std::uint32_t freeCount, std::uint32_t nextFree);
    std::vector<std::uint8_t> fsInfo_;  // the sector as read and written; empty until read
    bool fsInfoUnsettled_ = false;      // the device's FSInfo says "unknown" since this volume wrote so
    std::uint32_t hintRead_ = fsInfoUnknown;
    std::uint32_t highestTaken_ = 0;  // the highest cluster taken since mounting (0 for none)
    AllocationGuard allocationGuard_;
};

}  // namespace dos
