// SPDX-License-Identifier: MIT
// dos/: the DOS services stand-in. It puts the drive table (host/) and
// the mounted volumes (volume/, over storage/) together into DOS's
// services: drives and current directories, file handles, searches, the
// break vectors, the command interpreter. It uses every layer below and no
// program; common/ and the programs call it.
//
// The DOS services that Vorn Erase's programs call, one function for each
// service. They stand in for MS-DOS over FAT12, FAT16 and FAT32 volumes held
// in image files or block devices, with drive letters taken from the mtools
// configuration, each a Drive (host/drive.h).
//
// Call startDos() once at program start, before any other service.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "host/drive.h"
#include "storage/block_device.h"

namespace dos {

// Reads the drive table and the current drive and directory. On a malformed
// configuration file returns the message to show ("FILE:LINE: reason"); the
// program should then stop without doing anything.
std::optional<std::string> startDos();
// Instead, for a program given an image by name (unquenz -i IMAGE): the
// drive table holds that image alone, as drive A:, where the volume lies at
// byte `offset` or in MBR primary partition `partition` (0 for none). No
// configuration file and no current-directory file is read: A: is the
// current drive and its root the current directory.
void startDosOnImage(const std::string& file, std::uint64_t offset, int partition);
inline constexpr Drive namedImageDrive{};

// ---- The run's session ---------------------------------------------------------

// A program run is one session of each volume it uses: from beginSession()
// on, the first service call on a drive locks its image (shared for a run
// that only reads, exclusive for one that changes the volume) and mounts the
// volume, and both are kept until the program ends. No other program can
// change the volume meanwhile, so the services work on what they hold in
// memory; every change still reaches the image before the call that makes
// it returns. Without beginSession() each service call locks and mounts on
// its own.
//
// A lock another program holds is waited for at most lockWaitSeconds (the
// environment variable VORN_LOCK_WAIT, whole seconds from 0 to 600, may set
// another wait). Then the call fails with sharingViolation, and the message
// "Drive X: is in use by another program; nothing was done." is printed once.
enum class SessionAccess { reading, changing };
void beginSession(SessionAccess access);
// In the session, deleteFile leaves its changes in memory for diskReset().
void bufferDeletions();
// For a run that only reads, called before its first drive is used: the
// images are opened read-only, so that the run needs no write permission
// and cannot change them; a change is refused as on a write-protected image.
void openImagesReadOnly();
inline constexpr int lockWaitSeconds = defaultLockWaitSeconds;
// The exit code of a run that ends because its drive is in use.
inline constexpr int driveInUseExitCode = 2;

// True while the run's session holds the drive's lock (from the first call
// on it until the program ends): no other program changes the volume
// meanwhile, so what the run read there stays what the drive holds, its own
// changes aside.
bool driveHeld(Drive drive);

// Takes the drive's lock for the run now, before anything is done, so that
// a run that cannot have it ends untouched. sharingViolation (the message
// printed) when another program holds it; any other failure (no such drive,
// an image that cannot be opened) is left for the services to report when
// the run meets it, and nothing is printed.
DosResult<void> claimDrive(Drive drive);
// The drive a path argument names ("C:..."), else the current drive; none
// when its drive letter is no letter.
std::optional<Drive> driveOfArgument(const std::string& argument);
// What a program does first: beginSession(access), then claimDrive() for the
// drive of the first argument that is not a switch (the current drive when
// there is none). False only when that drive is in use by another program;
// the program then ends with driveInUseExitCode, having done nothing.
bool startSession(SessionAccess access, const std::vector<std::string>& arguments);

// ---- Interrupt vectors (signal dispositions) --------------------------------

inline constexpr std::uint8_t breakVector = 0x1B;  // Ctrl-Break: SIGQUIT (Ctrl-\)
inline constexpr std::uint8_t ctrlCVector = 0x23;  // Ctrl-C: SIGINT

// What a vector holds: the whole disposition of its signal, so that putting a
// saved one back restores exactly what was there.
struct InterruptVector {
    struct sigaction action {};
    // A vector pointing at `handler`, which runs with the break signals
    // blocked and lets interrupted services resume.
    static InterruptVector handler(void (*function)(int));
};

// INT 21h/35h and 25h. Vectors other than 1Bh and 23h are ignored.
InterruptVector getVector(std::uint8_t vector);
void setVector(std::uint8_t vector, const InterruptVector& value);

// DOS's break flag: after catchBreak(), Ctrl-C (SIGINT) and Ctrl-Break
// (SIGQUIT) no longer end the program but set the flag, which
// breakPressed() tells, so that the program stops where it checks it.
void catchBreak();
bool breakPressed();
// CLI and STI: hold back the break signals, and let them through again.
// Each disableInterrupts() is followed by one enableInterrupts().
void disableInterrupts();
void enableInterrupts();

// ---- Drives ------------------------------------------------------------------

Drive getCurrentDrive();        // INT 21h/19h
void selectDrive(Drive drive);  // INT 21h/0Eh; no error: read back

struct DiskFree {
    std::uint16_t availableClusters;
    std::uint16_t sectorsPerCluster;
    std::uint16_t bytesPerSector;
    std::uint16_t totalClusters;
};
// INT 21h/36h. Here and in the two services below, the form without a
// drive (DOS's drive 0) answers for the current drive. On FAT32, counts
// above 65,535 clusters are given as 65,535 (use the wide form).
DosResult<DiskFree> getDiskFree(Drive drive);
DosResult<DiskFree> getDiskFree();

// INT 21h/7303h, the wide form: the same counts in 32 bits.
struct ExtendedDiskFree {
    std::uint32_t availableClusters;
    std::uint32_t sectorsPerCluster;
    std::uint32_t bytesPerSector;
    std::uint32_t totalClusters;
};
DosResult<ExtendedDiskFree> getExtendedDiskFree(Drive drive);

// INT 21h/32h: the drive parameter block in the DOS 4 layout (33 bytes).
// Fails for a drive that does not exist or holds no usable FAT12/FAT16
// volume (a FAT32 one needs the extended block below).
// ondisk/parameter_block.h names its fields and decodes it.
inline constexpr std::size_t driveParameterBlockSize = 33;
using DriveParameterBlock = std::array<std::uint8_t, driveParameterBlockSize>;
DosResult<DriveParameterBlock> getDriveParameters(Drive drive);
DosResult<DriveParameterBlock> getDriveParameters();
// INT 21h/7302h: the extended drive parameter block (70 bytes), for
// FAT12, FAT16 and FAT32 volumes alike; its first 33 bytes are the DOS 4
// block of the drive (with a FAT size of 0 on FAT32).
inline constexpr std::size_t extendedDriveParameterBlockSize = 0x46;
using ExtendedParameterBlock = std::array<std::uint8_t, extendedDriveParameterBlockSize>;
DosResult<ExtendedParameterBlock> getExtendedDriveParameters(Drive drive);
// False when the drive's FAT copies differ (a write to one of them failed,
// or another program wrote one alone); the services use the first copy
// then, as DOS does, and write it into every copy. True also when the drive
// cannot be read (the reading services report that). With `whereRead`, only
// where the drive's volume has read its first copy so far (all of a
// FAT12/FAT16 copy; of a FAT32 one, which runs to many MiB, what the calls
// so far needed).
bool fatCopiesAgree(Drive drive, bool whereRead = false);

// INT 21h/47h: the current directory without drive and leading backslash,
// empty for the root.
DosResult<std::string> getCurrentDirectory(Drive drive);
DosResult<std::string> getCurrentDirectory();

// INT 25h. A failure carries the status word that DOS leaves in AX: the
// BIOS status in the high byte, the DOS critical error code in the low byte.
struct DiskTransferStatus {
    bool ok;
    std::uint16_t status;  // 0 when ok
};
using AbsoluteReadStatus = DiskTransferStatus;  // the older name, for callers not yet moved
// Small form: 16-bit sector numbers; refused (status 0207h) on volumes of
// more than 65,535 sectors, as DOS does.
DiskTransferStatus absoluteRead(Drive drive, std::uint16_t count, std::uint16_t firstSector,
                                std::span<std::uint8_t> buffer);
// Large form: the 10-byte packet's sector and count, with the buffer given
// as a span in place of its far address.
struct DiskIoPacket {
    std::uint32_t firstSector;
    std::uint16_t count;
    std::span<std::uint8_t> buffer;
};
DiskTransferStatus absoluteRead(Drive drive, const DiskIoPacket& packet);
// The same for sectors read once (a file's data copied out): they are not
// kept in the run's memory, where what the volume's structures hold stays.
DiskTransferStatus absoluteReadOnce(Drive drive, const DiskIoPacket& packet);
// The first run of sectors from `first` on that may hold anything but
// zeros, [first, second): those before it and after it (to the next such
// run) lie in holes of a sparse image and read as zeros. Every sector from
// `first` on where that cannot be told. For a search that reads many
// sectors and passes over cleared ones.
std::pair<std::uint32_t, std::uint32_t> sectorsWithData(Drive drive, std::uint32_t first);
// The matching absolute disk write (INT 26h), for the recovery tool.
DiskTransferStatus absoluteWrite(Drive drive, const DiskIoPacket& packet);

// ---- Files -------------------------------------------------------------------

inline constexpr std::uint8_t attrReadOnly = 0x01;
inline constexpr std::uint8_t attrHidden = 0x02;
inline constexpr std::uint8_t attrSystem = 0x04;
inline constexpr std::uint8_t attrVolumeLabel = 0x08;
inline constexpr std::uint8_t attrDirectory = 0x10;
inline constexpr std::uint8_t attrArchive = 0x20;

using FileHandle = std::uint16_t;

// INT 21h/3Ch: creates the file, or truncates an existing one, and opens it
// for reading and writing. A full root directory, a read-only file or a
// directory of that name give accessDenied.
DosResult<FileHandle> createFile(const std::string& path, std::uint8_t attributes);
// What createFile and writeFile would take from erased files to make a file
// of `size` bytes at `path`, by the order in which they choose: never-used
// directory slots (a subdirectory grown by a cluster) before the slot of an
// erased entry, and clusters that no erased entry claims (Volume::
// allocateCluster) before those that one does. `slot` when the new entry
// would go into an erased entry's slot, `clusters` when the file would take
// clusters an erased entry claims. Nothing is changed.
struct ErasedFilesTaken {
    bool slot = false;
    bool clusters = false;
};
DosResult<ErasedFilesTaken> erasedFilesTaken(const std::string& path, std::uint32_t size);
// INT 21h/3Dh; mode 0 read, 1 write, 2 read and write.
DosResult<FileHandle> openFile(const std::string& path, std::uint8_t mode);
// INT 21h/3Fh and 40h: the count moved. A write of 0 bytes sets the file's
// size to the current position. A write that does not fit the disk moves
// what fits.
DosResult<std::uint16_t> readFile(FileHandle handle, std::span<std::uint8_t> buffer);
DosResult<std::uint16_t> writeFile(FileHandle handle, std::span<const std::uint8_t> buffer);
// INT 21h/42h; origin 0 start, 1 current position, 2 end. The new position.
DosResult<std::uint32_t> seekFile(FileHandle handle, std::uint32_t offset, std::uint8_t origin = 0);
// INT 21h/3Eh: writes size, date and time into the entry of a written file.
// In a run's session what the writes of the file left in the run's memory
// reaches the device here (its data, then the FAT, then its entry), and is
// on the medium before the close returns: a failure of any of it is the
// close's.
DosResult<void> closeFile(FileHandle handle);
// INT 21h/4301h. The volume-label and directory bits cannot be set.
DosResult<void> setAttributes(const std::string& path, std::uint8_t attributes);
// INT 21h/4300h.
DosResult<std::uint8_t> getAttributes(const std::string& path);
// INT 21h/41h: no wildcards; read-only files, directories and labels are
// refused with accessDenied. The entry is marked deleted (its start cluster,
// size and times stay) and the chain is freed in every FAT copy.
DosResult<void> deleteFile(const std::string& path);
// INT 21h/0Dh: writes back every change held in the run's memory. After
// bufferDeletions() deletions are held there (entries marked deleted, chains
// freed) until this call, the next change of another kind, an interpreter
// started by runCommand, or the end of the program, whichever comes first;
// they are written back entries first, then the chains in every FAT copy, so
// that an interruption leaves lost clusters at worst. A program that buffers
// its deletions calls diskReset() before it reports them done. None when all was written,
// else the first drive whose writing failed.
std::optional<Drive> diskReset();
// A barrier on one drive: what is buffered is written back, and everything
// written to the drive reaches its medium before anything written after
// (across a power cut too). For a program that writes sectors itself
// where their order matters. False when the writing or the flush failed.
bool commitDrive(Drive drive);
// True once a write to the drive was refused in this run because another
// program had changed, meanwhile, what the run read there (its FAT or a
// directory sector); what was to be written was then not written at all.
// The run should stop its changes of the drive and say
// changedByOtherMessage.
bool driveChangedByOther(Drive drive);
// What the run holds of the drive in memory is written back and let go of:
// the next call reads the drive afresh, with whatever other programs wrote
// meanwhile (for a program that waited for the user). False when the
// writing back failed.
bool refreshDrive(Drive drive);
// Every change the run holds back in memory (buffered deletions) is let go
// of unwritten, on every drive: the disk stays as it was.
void abandonChanges();
// "Drive X: was changed by another program during the run; " and what was
// not done, e.g. "nothing was erased.", with a newline.
std::string changedByOtherMessage(Drive drive, const std::string& notDone);
// The exit code of a run that stops because another program changed its
// drive, as of one that cannot have the drive (driveInUseExitCode).
inline constexpr int driveChangedExitCode = 2;

// The disk transfer area record that findFirst fills and findNext continues.
inline constexpr std::size_t searchRecordSize = 43;
struct SearchRecord {
    std::array<std::uint8_t, searchRecordSize> bytes{};
    std::uint8_t attributes() const { return bytes[0x15]; }
    std::uint16_t time() const;
    std::uint16_t date() const;
    std::uint32_t size() const;         // the 32-bit size at offset 1Ah
    std::string name() const;           // NAME.EXT, from offset 1Eh
    std::string_view nameView() const;  // the same, in the record itself
};
// INT 21h/4Eh and 4Fh. The name may hold ? and *. Plain and read-only files
// are always found; hidden, system and directory entries only when their bits
// are in `attributes`; the volume label only when `attributes` is 08h.
DosResult<void> findFirst(const std::string& path, std::uint8_t attributes, SearchRecord& record);
DosResult<void> findNext(SearchRecord& record);

// The file the search in `record` found last, without resolving a path
// again (ERASE's deletions, one per file found, each cost a search step).
// foundUnderItsName is true when that entry still is what the search found
// (in use, matching its pattern and attributes) and the name the record
// gives stands for the entry's 11 name bytes, so that the name and the
// entry are one: a name with a blank inside comes back cut at the blank and
// lower-case letters come back as they are, and each would stand for other
// bytes, perhaps another entry's. deleteFound is deleteFile for that entry,
// with the same refusals and the same order of writes, provided that
// foundUnderItsName still holds (fileNotFound when it does not).
bool foundUnderItsName(const SearchRecord& record);
DosResult<void> deleteFound(const SearchRecord& record);
// The long name (UTF-8) of the entry the search in `record` found last,
// where it has one and foundUnderItsName holds, as DOS 7's long-name search
// gives it beside the 8.3 name.
std::optional<std::string> foundLongName(const SearchRecord& record);

// ---- Console -----------------------------------------------------------------

// INT 21h/08h: one key, without echo. From a terminal the key is read in raw
// mode and the terminal restored afterwards; from a pipe or file, one byte.
// Empty at end of input.
std::optional<std::uint8_t> readKey();

// ---- Command interpreter -----------------------------------------------------

struct CommandResult {
    int exitCode;       // -1 when the interpreter could not be started
    std::string cause;  // why, when exitCode is -1
};
// Runs COMSPEC (or else the first of `installedInterpreters` that can be
// run, or command.com along PATH) with the arguments "/c" and `line`,
// directly, with the current drive handed on; waits for its end.
// In a session the interpreter works inside this run's locks: it inherits
// the open, locked images (no other program can come between), and this
// run's volumes are mounted afresh after it, since it changes them.
CommandResult runCommand(const std::string& line, const std::vector<std::string>& installedInterpreters = {});

// Starts the interpreter runCommand(line) would start, when it is the one
// installed with the program, ahead of time: it waits, before it reads
// anything, until runCommand lets it go, so that its start overlaps this
// run's own work. runCommand starts it afresh when the line, the program or
// its environment differ by then.
void startCommandEarly(const std::string& line, const std::vector<std::string>& installedInterpreters);
// Ends an interpreter started early that runCommand did not let go.
void dropEarlyCommand();
// In the interpreter, first of all: waits until the program that started it
// early lets it go. False when it was told to end instead.
bool awaitStarter();

}  // namespace dos
