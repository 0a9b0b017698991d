// SPDX-License-Identifier: MIT
// Start-up, drives, the drive parameter block and absolute sector access.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ondisk/bytes.h"
#include "host/current_directory_file.h"
#include "dos/dos_state.h"
#include "ondisk/parameter_block.h"
#include "dos/services.h"
#include "dos/short_path.h"

namespace dos {

// Gives back nothing on success and the error text otherwise. The old state is gone before the
// first step that can fail, so after an error the state is new and only partly filled, not the
// previous one.
std::optional<std::string> startDos() {
    DosState& s = dosState();
    // Has to come before the reset: replacing the state drops the mounted volumes, and with them
    // changes still buffered in memory.
    writeBackAll();
    s = DosState{};
    std::string error;
    if (!loadDriveTable(s.drives, error, s.configFilesRead)) return error;
    // Only after the reset, which would wipe the inherited descriptors again.
    takeInheritedImages();
    CurrentDirectorySetting setting;
    if (!readCurrentDirectoryFile(setting, error)) return error;
    s.currentDrive = setting.drive;
    // mcd writes long names as given; the rest of DOS knows 8.3 names.
    s.currentDirectory[s.currentDrive] = shortDirectoryPath(s.currentDrive, setting.directory);
    // An interpreter started by runCommand is told the drive current then.
    if (const char* handed = std::getenv(currentDriveVariable); handed != nullptr) {
        // Takes exactly one drive letter: "D" selects D, while "D:" is ignored and the drive from
        // the file stays. Testing `drive` first keeps an empty value from being read past its
        // terminator. The directory set above stays with its own drive.
        const std::optional<Drive> drive = Drive::fromLetter(handed[0]);
        if (drive && handed[1] == '\0') s.currentDrive = *drive;
    }
    return std::nullopt;
}

// Reads no configuration and takes over no inherited images: the table holds this one drive, with
// the root as its current directory. The image is not opened here but at the drive's first use, so
// a bad file name shows only then.
void startDosOnImage(const std::string& file, std::uint64_t offset, int partition) {
    DosState& s = dosState();
    writeBackAll();
    s = DosState{};
    DriveDescription image;
    image.file = file;
    image.offset = offset;
    image.partition = partition;
    s.drives[namedImageDrive.index()] = std::move(image);
    s.imageNamed = true;
    s.currentDrive = namedImageDrive;
}

Drive getCurrentDrive() { return dosState().currentDrive; }

// A drive not in the table leaves the current one as it was, without an error; getCurrentDrive()
// tells whether the change took place.
void selectDrive(Drive drive) {
    if (driveExists(drive)) dosState().currentDrive = drive;
}

DosResult<DiskFree> getDiskFree() { return getDiskFree(dosState().currentDrive); }

DosResult<DiskFree> getDiskFree(Drive drive) {
    VolumeSession session;
    if (DosResult<void> opened = session.open(drive, false); !opened) return opened.error();
    const VolumeLayout& v = session.volume().layout();
    // Counts beyond 16 bits are capped, not truncated: 70000 clusters are given as 65535, where a
    // bare cast would give 4464.
    const auto narrow = [](std::uint32_t count) { return static_cast<std::uint16_t>(std::min(count, 0xFFFFu)); };
    return DiskFree{narrow(session.volume().freeClusterCount()), v.sectorsPerCluster, v.bytesPerSector,
                    narrow(v.clusterCount)};
}

// Gives the counts in full, for volumes where getDiskFree() would cap them.
DosResult<ExtendedDiskFree> getExtendedDiskFree(Drive drive) {
    VolumeSession session;
    if (DosResult<void> opened = session.open(drive, false); !opened) return opened.error();
    const VolumeLayout& v = session.volume().layout();
    return ExtendedDiskFree{session.volume().freeClusterCount(), v.sectorsPerCluster, v.bytesPerSector, v.clusterCount};
}

// True also when the drive cannot be opened, so true alone does not prove that the copies were
// compared.
bool fatCopiesAgree(Drive drive, bool whereRead) {
    VolumeSession session;
    if (DosResult<void> opened = session.open(drive, false); !opened) return true;
    return session.volume().fatCopiesAgree(whereRead);
}

DosResult<DriveParameterBlock> getDriveParameters() { return getDriveParameters(dosState().currentDrive); }

DosResult<DriveParameterBlock> getDriveParameters(Drive drive) {
    VolumeSession session;
    // The layout is enough here, so the FAT is not loaded.
    if (DosResult<void> opened = session.open(drive, false, false); !opened) return opened.error();
    const VolumeLayout& v = session.volume().layout();
    // FAT32 is refused whatever its size; otherwise 65535 still passes and 65536 does not. The
    // message appears only if no problem of this drive has been shown yet, but the error is
    // returned each time.
    if (v.fat32() || v.firstDataSector > 0xFFFF || v.sectorsPerFat > 0xFFFF) {
        showDriveProblem(drive, "the volume's layout does not fit a drive parameter block");
        return DosError::generalFailure;
    }
    return encodeParameterBlock(parametersOfLayout(v, static_cast<std::uint8_t>(drive.index())));
}

DosResult<ExtendedParameterBlock> getExtendedDriveParameters(Drive drive) {
    VolumeSession session;
    if (DosResult<void> opened = session.open(drive, false, false); !opened) return opened.error();
    const VolumeLayout& v = session.volume().layout();
    // The DOS 4 block within must hold what it holds for FAT12 and FAT16.
    if (!v.fat32() && (v.firstDataSector > 0xFFFF || v.sectorsPerFat > 0xFFFF)) {
        showDriveProblem(drive, "the volume's layout does not fit a drive parameter block");
        return DosError::generalFailure;
    }
    return encodeExtendedParameterBlock(parametersOfLayout(v, static_cast<std::uint8_t>(drive.index())));
}

DosResult<std::string> getCurrentDirectory() { return getCurrentDirectory(dosState().currentDrive); }

// Answers from the state alone, without opening the image. The root is an empty string, and no
// path has a leading backslash.
DosResult<std::string> getCurrentDirectory(Drive drive) {
    if (!driveExists(drive)) return DosError::invalidDrive;
    return upperDos(dosState().currentDirectory[drive]);
}

namespace {

// Status words of a failed absolute access: BIOS status high, DOS critical
// error code low.
constexpr std::uint16_t statusUnknownUnit = 0x0101;
constexpr std::uint16_t statusUnknownMedia = 0x0207;
constexpr std::uint16_t statusWriteProtect = 0x0300;
constexpr std::uint16_t statusSectorNotFound = 0x0408;
constexpr std::uint16_t statusBufferTooSmall = 0x090C;
constexpr std::uint16_t statusReadFault = 0x200B;
constexpr std::uint16_t statusWriteFault = 0x200A;
constexpr std::uint16_t statusNotReady = 0x8002;

// Common path of the absolute reads and writes. The order of the checks decides which status is
// reported when several things are wrong.
DiskTransferStatus transfer(Drive drive, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer,
                            bool write, bool smallForm, bool keep = true) {
    if (!driveExists(drive)) return {false, statusUnknownUnit};
    VolumeSession session;
    // A write is opened as an unbuffered change: it takes the exclusive lock, and deletions still
    // buffered reach the device first, so they cannot later overwrite these sectors. Apart from
    // write protection, every failure to open, a drive in use included, becomes statusNotReady.
    if (DosResult<void> opened = session.open(drive, write, false); !opened)
        return {false, opened.error() == DosError::writeProtected ? statusWriteProtect : statusNotReady};
    Volume& volume = session.volume();
    const VolumeLayout& v = volume.layout();
    // Judged by the size of the volume, not by the sectors asked for: with 65536 sectors even a
    // read of sector 0 is refused in the small form.
    if (smallForm && v.totalSectors > 0xFFFF) return {false, statusUnknownMedia};
    if (buffer.size() < std::size_t{count} * v.bytesPerSector) return {false, statusBufferTooSmall};
    // Added in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
    if (std::uint64_t{first} + count > v.totalSectors) return {false, statusSectorNotFound};
    // writeSectors() gets no count, only this span, so a larger buffer must be cut to the sectors
    // asked for.
    const std::span<std::uint8_t> bytes = buffer.first(std::size_t{count} * v.bytesPerSector);
    if (write)
        return volume.writeSectors(first, bytes) ? DiskTransferStatus{true, 0}
                                                 : DiskTransferStatus{false, statusWriteFault};
    return volume.readSectors(first, count, bytes, keep) ? DiskTransferStatus{true, 0}
                                                         : DiskTransferStatus{false, statusReadFault};
}

}  // namespace

DiskTransferStatus absoluteRead(Drive drive, std::uint16_t count, std::uint16_t firstSector,
                                std::span<std::uint8_t> buffer) {
    return transfer(drive, firstSector, count, buffer, false, true);
}

DiskTransferStatus absoluteRead(Drive drive, const DiskIoPacket& packet) {
    return transfer(drive, packet.firstSector, packet.count, packet.buffer, false, false);
}

DiskTransferStatus absoluteReadOnce(Drive drive, const DiskIoPacket& packet) {
    return transfer(drive, packet.firstSector, packet.count, packet.buffer, false, false, false);
}

// Failure is not reported as such: a missing or unopenable drive gives `first` back unchanged,
// paired with 0xFFFFFFFF.
std::pair<std::uint32_t, std::uint32_t> sectorsWithData(Drive drive, std::uint32_t first) {
    constexpr std::uint32_t unknown = 0xFFFFFFFF;
    if (!driveExists(drive)) return {first, unknown};
    VolumeSession session;
    if (!session.open(drive, false, false)) return {first, unknown};
    return session.volume().sectorsWithDataFrom(first);
}

DiskTransferStatus absoluteWrite(Drive drive, const DiskIoPacket& packet) {
    return transfer(drive, packet.firstSector, packet.count, packet.buffer, true, false);
}

}  // namespace dos
