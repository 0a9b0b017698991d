// SPDX-License-Identifier: MIT
#include "vornfs/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>

#include "ondisk/directory_entry.h"
#include "vornfs/directory_names.h"
#include "vornfs/entry_making.h"
#include "vornfs/file_contents.h"
#include "vornfs/held_writes.h"
#include "vornfs/mount_state.h"
#include "vornfs/recovery_table.h"
#include "vornfs/removal.h"

namespace vornfs {

namespace {

// Bit 01h of the attribute byte: vfsCreate and vfsChmod set it from the mode, fillStat turns it
// into missing write permission, and vfsOpen refuses writers because of it.
constexpr std::uint8_t readOnlyBit = 0x01;
constexpr std::uint8_t directoryBit = 0x10;

// The pointer handed to libfuse at mount time. It stays valid for every request because vfsInit
// returns the same pointer, and libfuse replaces private_data with whatever init returns.
MountState& mount() { return *static_cast<MountState*>(fuse_get_context()->private_data); }

// Each request ends here: images the volume let go of during it go, and
// held writes that have waited long enough are written back.
int done(MountState& state, int result) {
    // A failed write-back overrides only a success (0 or a byte count). An error the request
    // already has is kept, since it says more about that request.
    if (!writeBackWhenDue(state) && result >= 0) result = -EIO;
    // After this call a directory image or an entry taken from it must not be used, so each
    // request calls done last, on every path out.
    state.volume->endCall();
    return result;
}

// Before a change other than a file's own writes: everything held is
// written back first, so that each change reaches the device in its order.
// Its failure is the request's (-EIO).
bool settle(MountState& state) { return writeBackHeld(state); }

// An entry's moment; a date of 0 (never set) is the epoch.
std::time_t entryMoment(std::uint16_t time, std::uint16_t date) { return date == 0 ? 0 : dos::localMoment(time, date); }

// Sets only the fields a directory needs. Callers zero `st` first, so size, blocks and times are 0
// unless filled in afterwards. A umask of 022 gives mode 0755.
void fillDirectoryStat(MountState& state, struct stat& st) {
    st.st_mode = S_IFDIR | (0777 & ~state.umask);
    st.st_nlink = 2;
    st.st_uid = state.uid;
    st.st_gid = state.gid;
    st.st_blksize = static_cast<blksize_t>(state.volume->layout().bytesPerCluster());
}

// The size comes from the caller, not from the entry, because the entry of an open file with held
// writes may lag behind the size in its OpenFile.
void fillStat(MountState& state, dos::DirectoryEntry entry, std::uint32_t size, struct stat& st) {
    std::memset(&st, 0, sizeof st);
    if (entry.isDirectory()) {
        fillDirectoryStat(state, st);
    } else {
        st.st_mode = S_IFREG | (0666 & ~state.umask);
        st.st_nlink = 1;
        st.st_uid = state.uid;
        st.st_gid = state.gid;
        st.st_size = static_cast<off_t>(size);
        st.st_blksize = static_cast<blksize_t>(state.volume->layout().bytesPerCluster());
        // st_blocks counts units of 512 bytes whatever the cluster size. A file of 5000 bytes on
        // 4096-byte clusters takes 2 clusters, so 2 * 4096 / 512 = 16.
        st.st_blocks = static_cast<blkcnt_t>(std::uint64_t{clustersFor(state, size)} *
                                             state.volume->layout().bytesPerCluster() / 512);
    }
    // Clears the write bits for owner, group and others alike: 0644 becomes 0444. It comes after
    // both branches, so a read-only directory loses them too.
    if ((entry.attributes() & readOnlyBit) != 0) st.st_mode &= static_cast<mode_t>(~0222);
    st.st_mtime = entryMoment(entry.time(), entry.date());
    st.st_ctime = st.st_mtime;
    // An entry keeps only a date for the last access, so the time is taken as 0 (midnight). With
    // no date stored, the time of change stands in.
    st.st_atime = entryMoment(0, dos::load16(entry.p + entryAccessDate));
    if (st.st_atime == 0) st.st_atime = st.st_mtime;
}

// Null both for a request without a handle and for a handle no longer known; fileOf then goes on
// by path. The map owns the OpenFile, so the pointer lasts until its handle is erased.
OpenFile* openOf(MountState& state, const fuse_file_info* fi) {
    if (fi == nullptr) return nullptr;
    const auto found = state.openFiles.find(fi->fh);
    return found == state.openFiles.end() ? nullptr : found->second.get();
}

// The entry a path names; -ENOENT for the root, which has none.
int entryOfPath(MountState& state, const char* path, EntryPlace& place) {
    Resolved r;
    if (const int e = resolvePath(state, path, r); e != 0) return e;
    // -EBUSY is how callers recognise the root: requests on files turn it into -EISDIR,
    // entryToChange into success, while vfsRmdir and vfsRename return it as it is.
    if (r.root) return -EBUSY;
    place = r.place;
    return 0;
}

std::uint64_t openHandle(MountState& state, const EntryPlace& place, dos::DirectoryEntry entry) {
    // All opens of one entry share one OpenFile and one handle, so that they see the same chain
    // and size. A closed file still waiting for its write-back is found here too and goes from 0
    // users to 1. Removed files are passed over, because their slot may by now belong to another
    // file.
    for (auto& [handle, file] : state.openFiles) {
        if (!file->removed && file->place == place) {
            ++file->users;
            return handle;
        }
    }
    auto file = std::make_unique<OpenFile>();
    file->place = place;
    // First cluster and size are read from the entry only here. From then on the OpenFile is what
    // requests go by, and the entry may be older.
    file->first = entry.startCluster(state.wideClusters);
    file->size = entry.fileSize();
    file->users = 1;
    const std::uint64_t handle = state.nextHandle++;
    state.openFiles.emplace(handle, std::move(file));
    return handle;
}

// One user of `handle` less; the last one's leaving frees a removed file's
// clusters.
int releaseHandle(MountState& state, std::uint64_t handle) {
    // A handle already gone counts as released. Otherwise there are four outcomes: other users
    // remain, a removed file is freed, a file with held writes stays with no users, or the file is
    // simply forgotten.
    const auto found = state.openFiles.find(handle);
    if (found == state.openFiles.end()) return 0;
    OpenFile& file = *found->second;
    if (file.users > 1) {
        --file.users;
        return 0;
    }
    int e = 0;
    if (file.removed) {
        // Its last user still counted, so that the write-back keeps it.
        e = settle(state) ? freeRemovedFile(state, file) : -EIO;
    } else if (file.entryHeld) {
        // A closed file whose writes are held stays known (with no users)
        // until they are written back.
        file.users = 0;
        return 0;
    }
    // The OpenFile goes even when freeing its clusters failed, since no second release will come
    // for this handle. The reference `file` is dead after this line.
    state.openFiles.erase(found);
    return e;
}

// The data of the file a request names: by its open handle, else by path.
struct FileRef {
    // A request works on this copy of the first cluster and size; keep carries them back to the
    // OpenFile afterwards.
    EntryPlace place;
    bool removed = false;
    std::uint32_t first = 0;
    std::uint32_t size = 0;
    // Null when nobody has the file open and no writes of it are held. A request that changes such
    // a file must write the entry itself, as no OpenFile remembers the change.
    OpenFile* open = nullptr;
};
int fileOf(MountState& state, const char* path, fuse_file_info* fi, FileRef& ref) {
    // A handle wins over the path: a removed file can be reached only this way, and a path may
    // meanwhile name something else.
    if (OpenFile* open = openOf(state, fi)) {
        ref = FileRef{open->place, open->removed, open->first, open->size, open};
        return 0;
    }
    EntryPlace place;
    if (const int e = entryOfPath(state, path, place); e != 0) return e == -EBUSY ? -EISDIR : e;
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, place);
    if (!entry) return -EIO;
    if (entry->isDirectory()) return -EISDIR;
    // Even without a handle the file may be open elsewhere or have held writes. Its OpenFile then
    // has the current size, where the entry might still say 0.
    OpenFile* open = openFileAt(state, place);
    if (open != nullptr) {
        ref = FileRef{place, false, open->first, open->size, open};
        return 0;
    }
    ref = FileRef{place, false, entry->startCluster(state.wideClusters), entry->fileSize(), nullptr};
    return 0;
}

// Needed after a failed change as well: writeAt may already have given an empty file its first
// cluster when a later step fails, and an OpenFile without it would lose track of the chain.
void keep(FileRef& ref) {
    if (ref.open != nullptr) {
        ref.open->first = ref.first;
        ref.open->size = ref.size;
    }
}

// A file's new size, shorter or longer, every freed cluster protected.
int resize(MountState& state, FileRef& ref, std::uint64_t newSize) {
    // The size field of an entry has 32 bits, so 4294967295 bytes is the largest size; testing
    // before the cast keeps a larger one from wrapping to a small one.
    if (newSize > 0xFFFFFFFFull) return -EFBIG;
    const auto target = static_cast<std::uint32_t>(newSize);
    int e = 0;
    // Shortening is left to shortenFile, which gets the place and the new size. Growing fills with
    // zeros first and writes the entry only once growFile has flushed the FAT. An unchanged size
    // still updates the time of change. A removed file has no entry, so none is written for it.
    if (target < ref.size || clustersFor(state, target) < clustersFor(state, ref.size)) {
        e = shortenFile(state, ref.place, ref.removed, ref.first, ref.size, target);
    } else if (target > ref.size) {
        e = growFile(state, ref.first, ref.size, target);
        if (e == 0 && !ref.removed && !setEntryData(state, ref.place, ref.first, ref.size, true)) e = -EIO;
    } else if (!ref.removed && !setEntryData(state, ref.place, ref.first, ref.size, true)) {
        e = -EIO;
    }
    keep(ref);
    return e;
}

// Uses the same test as vfsReaddir, but a name that vfsReaddir leaves out for its slash still
// counts here. A directory that can't be read counts as not empty, so that it is not removed
// unseen.
bool directoryEmpty(MountState& state, std::uint32_t cluster) {
    dos::DirectoryImage* d = directoryAt(state, cluster);
    if (d == nullptr) return false;
    const std::size_t end = d->end();
    for (std::size_t i = 0; i < end; ++i)
        if (listed(d->entry(i))) return false;
    return true;
}

// Whether directory `cluster` is `ancestor` or lies inside it, by ".." up
// to the root.
bool insideOf(MountState& state, std::uint32_t cluster, std::uint32_t ancestor) {
    // Moving a directory at cluster 5 into its own child at cluster 9 shows the walk: 9 is not 5,
    // the child's ".." gives 5, and the answer is true. Cluster 0 stands for the root and ends the
    // walk; the limit of 4096 steps ends it when damaged ".." entries form a loop.
    for (unsigned depth = 0; cluster != 0 && depth < 4096; ++depth) {
        if (cluster == ancestor) return true;
        dos::DirectoryImage* d = directoryAt(state, cluster);
        if (d == nullptr || d->entryCount() < 2) return false;
        // Slot 1 of a subdirectory holds "..", slot 0 holds ".".
        cluster = d->entry(1).startCluster(state.wideClusters);
        // A ".." that names a FAT32 root's first cluster names the root.
        if (state.wideClusters && cluster == state.volume->layout().rootCluster) cluster = 0;
    }
    return false;
}

// ---- The requests --------------------------------------------------------------

void* vfsInit(fuse_conn_info*, fuse_config* config) {
    // With use_ino off libfuse gives out inode numbers itself; nothing here fills st_ino.
    config->use_ino = 0;
    // Without hard_remove libfuse would rename an open file to a hidden name instead of passing
    // the unlink on.
    config->hard_remove = 1;  // a removed open file is the mount's to keep
    config->kernel_cache = 0;
    config->entry_timeout = 1.0;
    config->attr_timeout = 1.0;
    // Names are made only through the mount: a name found missing stays
    // missing until the mount makes it (which the kernel learns of).
    config->negative_timeout = 1.0;
    return fuse_get_context()->private_data;
}

void vfsDestroy(void* data) {
    MountState& state = *static_cast<MountState*>(data);
    // Held writes go out before the clusters of removed files are freed. Files still open at
    // unmount get no release that would free them, so it is done here, and the map is emptied last
    // because the loop needs its files.
    writeBackHeld(state);
    for (auto& [handle, file] : state.openFiles)
        if (file->removed) freeRemovedFile(state, *file);
    state.openFiles.clear();
}

int vfsGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    MountState& state = mount();
    // A removed file has no entry left to read, so its answer comes from the OpenFile alone. The
    // link count and the times stay 0.
    if (OpenFile* open = openOf(state, fi); open != nullptr && open->removed) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | (0666 & ~state.umask);
        st->st_uid = state.uid;
        st->st_gid = state.gid;
        st->st_size = static_cast<off_t>(open->size);
        return done(state, 0);
    }
    Resolved r;
    if (const int e = resolvePath(state, path, r); e != 0) return done(state, e);
    if (r.root) {
        std::memset(st, 0, sizeof *st);
        fillDirectoryStat(state, *st);
        return done(state, 0);
    }
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, r.place);
    if (!entry) return done(state, -EIO);
    // For an open file the size held in memory is reported, so that a program sees its own writes
    // before the entry is written.
    const OpenFile* open = openFileAt(state, r.place);
    fillStat(state, *entry, open != nullptr ? open->size : entry->fileSize(), *st);
    return done(state, 0);
}

int vfsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    MountState& state = mount();
    Resolved r;
    if (const int e = resolvePath(state, path, r); e != 0) return done(state, e);
    if (!r.root) {
        const std::optional<dos::DirectoryEntry> entry = entryAt(state, r.place);
        if (!entry) return done(state, -EIO);
        if (!entry->isDirectory()) return done(state, -ENOTDIR);
    }
    const std::uint32_t cluster = directoryCluster(state, r);
    dos::DirectoryImage* d = directoryAt(state, cluster);
    if (d == nullptr) return done(state, -EIO);
    // Offset 0 in each fill call tells libfuse that the whole listing comes in one call, which is
    // why the offset parameter is ignored.
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    const std::size_t end = d->end();
    for (std::size_t i = 0; i < end; ++i) {
        if (!listed(d->entry(i))) continue;
        const std::string name = shownName(*d, i);
        // A slash can't be part of a path component, so such a name could be shown but never
        // looked up.
        if (name.find('/') != std::string::npos) continue;
        if (fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{}) != 0) break;
    }
    return done(state, 0);
}

int vfsOpen(const char* path, fuse_file_info* fi) {
    MountState& state = mount();
    EntryPlace place;
    if (const int e = entryOfPath(state, path, place); e != 0) return done(state, e == -EBUSY ? -EISDIR : e);
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, place);
    if (!entry) return done(state, -EIO);
    if (entry->isDirectory()) return done(state, -EISDIR);
    // O_TRUNC changes the file even with O_RDONLY, so it has to pass the same three checks as an
    // open for writing.
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0;
    if (writing && !state.writable) return done(state, -EROFS);
    if (writing && isTablePlace(state, place)) return done(state, -EPERM);
    if (writing && (entry->attributes() & readOnlyBit) != 0) return done(state, -EACCES);
    // The handle is taken before any truncation, so that resize works on the shared OpenFile and
    // other users of the file see the new size.
    fi->fh = openHandle(state, place, *entry);
    fi->noflush = 1;  // a close has nothing to write (vfsFlush)
    if ((fi->flags & O_TRUNC) != 0) {
        // An open that fails is never released: its handle goes here.
        if (!settle(state)) {
            releaseHandle(state, fi->fh);
            return done(state, -EIO);
        }
        // Found by the handle just opened, so fileOf can't fail here and its result is not looked
        // at.
        FileRef ref;
        fileOf(state, path, fi, ref);
        if (ref.size > 0) {
            if (const int e = resize(state, ref, 0); e != 0) {
                releaseHandle(state, fi->fh);
                return done(state, e);
            }
        }
    }
    return done(state, 0);
}

int vfsCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    MountState& state = mount();
    // A new entry names no cluster: it is held with the writes of files.
    if (!startHolding(state, MountState::Holding::fileWrites)) return done(state, -EIO);
    if (!state.writable) return done(state, -EROFS);
    std::uint32_t directory = 0;
    std::string leaf;
    if (const int e = resolveParent(state, path, directory, leaf); e != 0) return done(state, e);
    dos::DirectoryImage* d = directoryAt(state, directory);
    if (d == nullptr) return done(state, -EIO);
    // vfsOpen ends the request through done itself, so its result is returned directly; a second
    // done would end the call twice.
    if (findName(state, directory, leaf)) {
        // Made meanwhile: an open of what is there.
        return vfsOpen(path, fi);
    }
    NewEntry made;
    // Of the whole mode only this survives: 0444 makes a read-only entry, 0644 an ordinary one.
    if ((mode & 0222) == 0) made.attributes |= readOnlyBit;
    if (const int e = makeEntry(state, directory, leaf, made); e != 0) return done(state, e);
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, made.place);
    if (!entry) return done(state, -EIO);
    // Goes past the read-only check of vfsOpen, and vfsWrite has none, so a program that creates a
    // file with mode 0444 can still fill it through this handle.
    fi->fh = openHandle(state, made.place, *entry);
    fi->noflush = 1;
    return done(state, 0);
}

int vfsRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    MountState& state = mount();
    FileRef ref;
    if (const int e = fileOf(state, path, fi, ref); e != 0) return done(state, e);
    // A negative errno and a byte count come back the same way. Reading at or past the end gives
    // 0, which is end of file.
    const long n = readAt(state, ref.first, ref.size, static_cast<std::uint64_t>(offset),
                          std::span(reinterpret_cast<std::uint8_t*>(buffer), size));
    return done(state, static_cast<int>(n));
}

int vfsWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    MountState& state = mount();
    if (!state.writable) return done(state, -EROFS);
    FileRef ref;
    if (const int e = fileOf(state, path, fi, ref); e != 0) return done(state, e);
    if (isTablePlace(state, ref.place) && !ref.removed) return done(state, -EPERM);
    // Appending goes by the size known here, not the offset sent along, so that two users
    // appending through the shared OpenFile don't overwrite each other.
    const std::uint64_t at =
        fi != nullptr && (fi->flags & O_APPEND) != 0 ? std::uint64_t{ref.size} : static_cast<std::uint64_t>(offset);
    // An open file's data, FAT and entry are held; a write by path alone
    // goes straight through.
    if (ref.open != nullptr && !startHolding(state, MountState::Holding::fileWrites)) return done(state, -EIO);
    if (ref.open == nullptr && !settle(state)) return done(state, -EIO);
    int e = writeAt(state, ref.first, ref.size, at, std::span(reinterpret_cast<const std::uint8_t*>(buffer), size));
    if (ref.open != nullptr) {
        // Set even when writeAt failed, since the chain may have changed by then. Clearing
        // changeStamped makes the next chmod or utimens stamp this newer write before it sets its
        // own values.
        ref.open->entryHeld = true;
        ref.open->changeStamped = false;
    } else if (e == 0 && !ref.removed && !setEntryData(state, ref.place, ref.first, ref.size, true))
        e = -EIO;
    keep(ref);
    return done(state, e != 0 ? e : static_cast<int>(size));
}

int vfsRelease(const char*, fuse_file_info* fi) {
    MountState& state = mount();
    return done(state, releaseHandle(state, fi->fh));
}

int vfsTruncate(const char* path, off_t size, fuse_file_info* fi) {
    MountState& state = mount();
    // Held writes go out first: resize may free clusters and writes the entry at once, which must
    // not overtake them.
    if (!settle(state)) return done(state, -EIO);
    if (!state.writable) return done(state, -EROFS);
    if (size < 0) return done(state, -EINVAL);
    FileRef ref;
    if (const int e = fileOf(state, path, fi, ref); e != 0) return done(state, e);
    if (isTablePlace(state, ref.place) && !ref.removed) return done(state, -EPERM);
    return done(state, resize(state, ref, static_cast<std::uint64_t>(size)));
}

int vfsUnlink(const char* path) {
    MountState& state = mount();
    if (!startHolding(state, MountState::Holding::removals)) return done(state, -EIO);
    if (!state.writable) return done(state, -EROFS);
    EntryPlace place;
    if (const int e = entryOfPath(state, path, place); e != 0) return done(state, e == -EBUSY ? -EISDIR : e);
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, place);
    if (!entry) return done(state, -EIO);
    if (entry->isDirectory()) return done(state, -EISDIR);
    if (isTablePlace(state, place)) return done(state, -EPERM);
    // An open file that gets marked removed keeps its clusters until releaseHandle sees its last
    // user leave, or until vfsDestroy.
    return done(state, removeEntry(state, place));
}

int vfsRmdir(const char* path) {
    MountState& state = mount();
    if (!startHolding(state, MountState::Holding::removals)) return done(state, -EIO);
    if (!state.writable) return done(state, -EROFS);
    EntryPlace place;
    if (const int e = entryOfPath(state, path, place); e != 0) return done(state, e);
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, place);
    if (!entry) return done(state, -EIO);
    if (!entry->isDirectory()) return done(state, -ENOTDIR);
    // A directory with anything listed in it is refused, because removing its entry would leave
    // the files inside without a path.
    if (!directoryEmpty(state, entry->startCluster(state.wideClusters))) return done(state, -ENOTEMPTY);
    return done(state, removeEntry(state, place));
}

int vfsMkdir(const char* path, mode_t) {
    MountState& state = mount();
    if (!settle(state)) return done(state, -EIO);
    if (!state.writable) return done(state, -EROFS);
    std::uint32_t parent = 0;
    std::string leaf;
    if (const int e = resolveParent(state, path, parent, leaf); e != 0) return done(state, e);
    if (const int e = checkName(leaf); e != 0) return done(state, e);
    dos::DirectoryImage* d = directoryAt(state, parent);
    if (d == nullptr) return done(state, -EIO);
    if (findName(state, parent, leaf)) return done(state, -EEXIST);
    // Taken only after the name has been checked and found free, so that those refusals have no
    // cluster to give back.
    const std::vector<std::uint32_t> cluster = takeClusters(state, 1);
    if (cluster.empty()) return done(state, -ENOSPC);
    // The new directory's cluster: "." and "..", the rest never used.
    const dos::VolumeLayout& layout = state.volume->layout();
    // The zeros matter: a first byte of 00h marks a slot never used and ends the listing, whereas
    // bytes left from an earlier file would be read as entries.
    std::vector<std::uint8_t> bytes(layout.bytesPerCluster(), 0);
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint8_t* p = bytes.data() + i * dos::entrySize;
        // The name field is 11 bytes padded with spaces, so "." is one dot and ten spaces, ".."
        // two dots and nine.
        std::memset(p, ' ', 11);
        p[0] = '.';
        if (i == 1) p[1] = '.';
        const dos::DirectoryEntry dot{p};
        dot.setAttributes(directoryBit);
        stampCreation(p);
        // "." names the new cluster itself and ".." the parent, with 0 for the root even on FAT32,
        // where the root has a cluster of its own.
        dot.setStartCluster(i == 0 ? cluster[0] : parent, state.wideClusters);
    }
    // Contents and FAT go out before the name. If interrupted in between, the volume has a lost
    // cluster, not an entry that leads to unwritten data.
    if (!state.volume->writeSectors(layout.clusterSector(cluster[0]), bytes) || !state.volume->flushFat())
        return done(state, -EIO);
    NewEntry made;
    made.attributes = directoryBit;
    made.first = cluster[0];
    // Without an entry nothing names the cluster, so its link is set back to 0 (free). The size of
    // the new entry stays 0, as FAT directories don't record theirs.
    if (const int e = makeEntry(state, parent, leaf, made); e != 0) {
        state.volume->setFatLink(cluster[0], 0);
        state.volume->flushFat();
        return done(state, e);
    }
    return done(state, 0);
}

int vfsRename(const char* from, const char* to, unsigned int flags) {
    MountState& state = mount();
    if (!settle(state)) return done(state, -EIO);
    if (!state.writable) return done(state, -EROFS);
    if ((flags & RENAME_EXCHANGE) != 0) return done(state, -EINVAL);
    EntryPlace source;
    if (const int e = entryOfPath(state, from, source); e != 0) return done(state, e);
    if (isTablePlace(state, source)) return done(state, -EPERM);
    std::uint32_t target = 0;
    std::string leaf;
    if (const int e = resolveParent(state, to, target, leaf); e != 0) return done(state, e);
    // Checked while the old name still stands, since a failure after the erasure below means
    // bringing that name back.
    if (const int e = checkName(leaf); e != 0) return done(state, e);
    std::optional<dos::DirectoryEntry> entry = entryAt(state, source);
    if (!entry) return done(state, -EIO);
    const bool isDirectory = entry->isDirectory();
    // A directory moved into itself or below itself would be cut off from the root, reachable only
    // through its own "..".
    if (isDirectory && insideOf(state, target, entry->startCluster(state.wideClusters))) return done(state, -EINVAL);
    dos::DirectoryImage* d = directoryAt(state, target);
    if (d == nullptr) return done(state, -EIO);
    if (const std::optional<std::size_t> existing = findName(state, target, leaf)) {
        const EntryPlace over{target, *existing};
        // When the new name finds the source itself, as a change of case can, there is nothing to
        // replace: RENAME_NOREPLACE doesn't apply and nothing is removed.
        if (over != source) {
            if ((flags & RENAME_NOREPLACE) != 0) return done(state, -EEXIST);
            if (isTablePlace(state, over)) return done(state, -EPERM);
            const dos::DirectoryEntry old = d->entry(*existing);
            // The rules of rename(2): a file replaces only a file, and a directory only an empty
            // directory.
            if (old.isDirectory() && !isDirectory) return done(state, -EISDIR);
            if (!old.isDirectory() && isDirectory) return done(state, -ENOTDIR);
            if (old.isDirectory() && !directoryEmpty(state, old.startCluster(state.wideClusters)))
                return done(state, -ENOTEMPTY);
            if (const int e = removeEntry(state, over); e != 0) return done(state, e);
        }
    }
    // Read again, because the entry is a view into a directory image and removing the replaced
    // entry may have changed that image.
    entry = entryAt(state, source);
    if (!entry) return done(state, -EIO);
    NewEntry made;
    made.from.emplace();
    std::memcpy(made.from->data(), entry->p, dos::entrySize);
    // The old name goes first, so that an interruption leaves the file
    // unnamed (lost clusters) rather than named twice.
    dos::DirectoryImage* sd = directoryAt(state, source.directory);
    if (sd == nullptr) return done(state, -EIO);
    // A full copy of the directory as it was, for putting the old name back. It must be taken
    // before eraseEntry, which overwrites the first byte of each slot of the name.
    const std::vector<std::uint8_t> before = sd->bytes;
    // The barrier makes the erasure reach the device before the new name can.
    if (!eraseEntry(state, source) || !state.volume->barrier()) return done(state, -EIO);
    if (const int e = makeEntry(state, target, leaf, made); e != 0) {
        // No room for the new name: the old one comes back.
        forgetNames(state, source.directory);
        sd = directoryAt(state, source.directory);
        if (sd != nullptr && sd->bytes.size() >= before.size()) {
            // Long-name entries stand before their 8.3 entry, so slots up to source.index are
            // enough. With a name in slots 4 to 6 and its 8.3 entry in 6, those three differ in
            // their first byte (E5h now) and only they are written.
            for (std::size_t i = 0; i <= source.index; ++i) {
                if (sd->bytes[i * dos::entrySize] != before[i * dos::entrySize]) {
                    sd->bytes[i * dos::entrySize] = before[i * dos::entrySize];
                    state.volume->writeEntry(*sd, i);
                }
            }
        }
        return done(state, e);
    }
    // ".." names the parent, so it changes only when the directory gets a new one. The dot check
    // keeps an ordinary entry in slot 1 from being given a wrong cluster.
    if (isDirectory && target != source.directory) {
        std::array<std::uint8_t, 32> movedEntry = *made.from;
        const std::uint32_t movedCluster = dos::DirectoryEntry{movedEntry.data()}.startCluster(state.wideClusters);
        dos::DirectoryImage* moved = directoryAt(state, movedCluster);
        if (moved != nullptr && moved->entryCount() >= 2 && moved->entry(1).isDotEntry()) {
            moved->entry(1).setStartCluster(target, state.wideClusters);
            if (!state.volume->writeEntry(*moved, 1)) return done(state, -EIO);
        }
    }
    // An open file follows its entry. With the old place kept, later writes would go by a slot
    // that is now erased, and an open by the new name would make a second OpenFile for the same
    // file.
    if (OpenFile* open = openFileAt(state, source)) open->place = made.place;
    return done(state, 0);
}

// The entry whose attributes or times a request changes; without a
// directory, `answer` is the request's answer (0 for the root, which has no
// entry to change). The change names no cluster, so it joins what is held
// (the volume buffers it with the held entries) rather than writing that
// back first: an archive unpacked sets three of them on every file it
// writes. A file whose writes are held has its time of change stamped now,
// as their write-back would have before this change, so that the times a
// request sets stay.
struct EntryToChange {
    int answer = 0;
    dos::DirectoryImage* directory = nullptr;
    EntryPlace place;
};

EntryToChange entryToChange(MountState& state, const char* path) {
    if (!state.writable) return {-EROFS, nullptr, {}};
    EntryPlace place;
    if (const int e = entryOfPath(state, path, place); e != 0) return {e == -EBUSY ? 0 : e, nullptr, {}};
    if (isTablePlace(state, place)) return {-EPERM, nullptr, {}};
    dos::DirectoryImage* d = directoryAt(state, place.directory);
    if (d == nullptr) return {-EIO, nullptr, {}};
    // Done once for each run of writes: the flag set below keeps a second chmod or utimens from
    // overwriting a time just set, until vfsWrite clears it.
    if (OpenFile* open = openFileAt(state, place); open != nullptr && open->entryHeld && !open->changeStamped) {
        stampChange(d->entry(place.index));
        if (!state.volume->writeEntry(*d, place.index)) return {-EIO, nullptr, {}};
        open->changeStamped = true;
    }
    return {0, d, place};
}

int vfsChmod(const char* path, mode_t mode, fuse_file_info*) {
    MountState& state = mount();
    const EntryToChange change = entryToChange(state, path);
    if (change.directory == nullptr) return done(state, change.answer);
    dos::DirectoryImage* d = change.directory;
    const EntryPlace place = change.place;
    const dos::DirectoryEntry entry = d->entry(place.index);
    // Accepted without effect, so that tools which set modes on whole trees don't fail on
    // directories.
    if (entry.isDirectory()) return done(state, 0);
    const std::uint8_t a = entry.attributes();
    // Only the owner's write bit counts. For an archive file (20h), mode 0444 gives 21h and mode
    // 0644 gives 20h again; the other attribute bits are kept.
    const auto wanted = static_cast<std::uint8_t>((mode & 0200) != 0 ? a & ~readOnlyBit : a | readOnlyBit);
    if (wanted == a) return done(state, 0);
    entry.setAttributes(wanted);
    return done(state, state.volume->writeEntry(*d, place.index) ? 0 : -EIO);
}

int vfsChown(const char*, uid_t uid, gid_t gid, fuse_file_info*) {
    MountState& state = mount();
    // An id of -1 means "leave as it is". Entries have no owner field, so only a request that
    // changes nothing can succeed.
    const bool same =
        (uid == static_cast<uid_t>(-1) || uid == state.uid) && (gid == static_cast<gid_t>(-1) || gid == state.gid);
    return done(state, same ? 0 : -EPERM);
}

int vfsUtimens(const char* path, const struct timespec tv[2], fuse_file_info*) {
    MountState& state = mount();
    const EntryToChange change = entryToChange(state, path);
    if (change.directory == nullptr) return done(state, change.answer);
    dos::DirectoryImage* d = change.directory;
    const EntryPlace place = change.place;
    const dos::DirectoryEntry entry = d->entry(place.index);
    const std::time_t now = std::time(nullptr);
    // tv[0] is the time of access and tv[1] that of change. Each may be UTIME_NOW, or UTIME_OMIT
    // to leave its field alone; a null `tv` sets both to now.
    auto moment = [&](const timespec& t) { return t.tv_nsec == UTIME_NOW ? now : t.tv_sec; };
    if (tv == nullptr || tv[1].tv_nsec != UTIME_OMIT) {
        const dos::DosTimestamp m = dos::dosTimestamp(tv == nullptr ? now : moment(tv[1]));
        entry.setTimestamp(m.time, m.date);
    }
    // Only the date is stored, so a time of access set to 15:30 is shown by fillStat as midnight
    // of that day.
    if (tv == nullptr || tv[0].tv_nsec != UTIME_OMIT)
        dos::store16(entry.p + entryAccessDate, dos::dosTimestamp(tv == nullptr ? now : moment(tv[0])).date);
    return done(state, state.volume->writeEntry(*d, place.index) ? 0 : -EIO);
}

int vfsStatfs(const char*, struct statvfs* st) {
    MountState& state = mount();
    const dos::VolumeLayout& layout = state.volume->layout();
    std::memset(st, 0, sizeof *st);
    st->f_bsize = layout.bytesPerCluster();
    st->f_frsize = layout.bytesPerCluster();
    // Blocks are counted in units of f_frsize, here one cluster, so cluster counts go in unscaled.
    st->f_blocks = layout.clusterCount;
    st->f_bfree = state.volume->freeClusterCount();
    st->f_bavail = st->f_bfree;
    st->f_namemax = 255;
    if (state.writable && (!settle(state) || !state.volume->barrier())) return done(state, -EIO);
    return done(state, 0);
}

int vfsFsync(const char*, int, fuse_file_info*) {
    MountState& state = mount();
    if (!state.writable) return done(state, 0);
    // Writes back everything the mount holds, not just the file named, and then passes the
    // barrier; if the write-back fails the barrier is not tried. fsyncdir uses this function as
    // well.
    return done(state, settle(state) && state.volume->barrier() ? 0 : -EIO);
}

// A close leaves the file's writes held: the files copied within a second
// reach the device together. Opens say so to the kernel (noflush), which
// then sends no flush at a close, a round trip for each file copied.
int vfsFlush(const char*, fuse_file_info*) { return 0; }

// FAT has no form for symbolic links, hard links or device nodes, and -EPERM is what link(2) and
// its kin give for that.
int refuse() { return -EPERM; }
int vfsSymlink(const char*, const char*) { return refuse(); }
int vfsLink(const char*, const char*) { return refuse(); }
int vfsMknod(const char*, mode_t, dev_t) { return refuse(); }

fuse_operations makeOperations() {
    // Value-initialised, so that requests not set below stay null and libfuse answers for them
    // itself.
    fuse_operations ops{};
    ops.init = vfsInit;
    ops.destroy = vfsDestroy;
    ops.getattr = vfsGetattr;
    ops.readdir = vfsReaddir;
    ops.open = vfsOpen;
    ops.create = vfsCreate;
    ops.read = vfsRead;
    ops.write = vfsWrite;
    ops.release = vfsRelease;
    ops.truncate = vfsTruncate;
    ops.unlink = vfsUnlink;
    ops.rmdir = vfsRmdir;
    ops.mkdir = vfsMkdir;
    ops.rename = vfsRename;
    ops.chmod = vfsChmod;
    ops.chown = vfsChown;
    ops.utimens = vfsUtimens;
    ops.statfs = vfsStatfs;
    ops.fsync = vfsFsync;
    ops.fsyncdir = vfsFsync;
    ops.flush = vfsFlush;
    ops.symlink = vfsSymlink;
    ops.link = vfsLink;
    ops.mknod = vfsMknod;
    return ops;
}

}  // namespace

const fuse_operations& fileOperations() {
    // Built on the first call and kept until the program ends, so the reference can be handed to
    // libfuse for the life of the mount.
    static const fuse_operations ops = makeOperations();
    return ops;
}

}  // namespace vornfs
