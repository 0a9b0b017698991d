// Everything an unquenz run knows: what the user asked for, the drive's
// layout, its FAT and recovery table as read at start, and the directory
// whose deleted entries are looked at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/break_guard.h"
#include "dos/short_name.h"

namespace unquenz {

enum class Mode { ask, list, all };

struct Request {
    Mode mode = Mode::ask;
    std::string spec;        // [drive:][path][filename], upper-cased
    std::string hostFolder;  // /TO:DIR, empty when recovering in place
    bool help = false;
};

struct Layout {
    std::uint8_t drive = 0;  // counted from 0 (A = 0)
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint16_t firstDataSector = 0;
    std::uint16_t clusterCount = 0;
    std::uint16_t sectorsPerFat = 0;
    std::uint32_t firstRootSector = 0;
    std::uint32_t rootSectors = 0;

    bool fat12() const { return clusterCount <= 4085; }
    std::uint32_t lastCluster() const { return std::uint32_t{clusterCount} + 1; }
    bool isCluster(std::uint64_t k) const { return k >= 2 && k <= lastCluster(); }
    std::uint32_t bytesPerCluster() const { return std::uint32_t{bytesPerSector} * sectorsPerCluster; }
    std::uint32_t clusterSector(std::uint32_t k) const { return firstDataSector + (k - 2) * std::uint32_t{sectorsPerCluster}; }
    bool endMark(std::uint16_t v) const { return v >= (fat12() ? 0x0FF8 : 0xFFF8); }
};

// A directory read whole: its bytes, whole sectors, and the sector each part
// came from. A root directory may end inside its last sector; the entries
// beyond rootEntries are no part of it but their bytes stay, so that a
// sector can always be written back whole.
struct Directory {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sectors;
    std::size_t entries = 0;
    std::size_t entryCount() const { return entries; }
    std::uint8_t* entry(std::size_t i) { return bytes.data() + 32 * i; }
};

enum class Recovery { byEntry, byTable, byGuess, impossible };

struct Candidate {
    std::size_t index = 0;          // entry in the directory
    Recovery how = Recovery::impossible;
    std::vector<std::uint32_t> clusters;  // the chain to restore
    std::string reason;             // why it cannot be recovered
};

struct RecoveryState {
    Request request;
    dos::SavedBreakVectors savedBreakVectors;
    std::uint8_t startingDrive = 0;
    Layout layout;
    std::vector<std::uint8_t> fat;    // the first FAT copy
    std::vector<std::uint8_t> table;  // empty when the drive has no usable table
    std::string tablePath = "?:\\VORNFILE.TAB";
    Directory directory;
    std::vector<dos::ShortName> components;  // where `directory` is: 8.3 names from the root
    dos::ShortName pattern{};         // position 0 is not compared: the first character is lost
    bool failed = false;              // something asked for was not done
};

}  // namespace unquenz
