// SPDX-License-Identifier: MIT
// Everything an unquenz run knows: what the user asked for, the drive's
// layout, its FAT and recovery table as read at start, every directory of
// the volume that holds erased entries (erased directories too), and every
// erased entry with what is known of it.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/table_name.h"
#include "ondisk/boot_sector.h"
#include "dos/break_guard.h"
#include "ondisk/directory_entry.h"
#include "ondisk/fat_codec.h"
#include "ondisk/long_name.h"
#include "ondisk/short_name.h"
#include "unquenz/name_index.h"
#include "unquenz/out_of_line.h"
#include "unquenz/run_report.h"
#include "unquenz/verdict.h"
#include "volume/fat_copies.h"

namespace unquenz {

enum class Mode { ask, list, all };

struct Request {
    Mode mode = Mode::ask;
    std::string spec;        // [drive:][path][filename], upper-cased
    std::string hostFolder;  // /TO:DIR, empty when recovering in place
    bool guess = false;      // /GUESS: guesses allowed although the table cannot be read, asked without a terminal
    bool tree = false;       // /S: the live directories below the one named too
    std::string reportFile;  // --json=FILE, empty for none
    bool help = false;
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
    dos::DirectoryEntry entry(std::size_t i) { return dos::DirectoryEntry{bytes.data() + dos::entrySize * i}; }
};

// A directory of the volume: the root, a live subdirectory, or an erased
// one whose clusters were found by a checked guess.
struct Place {
    Directory directory;
    std::uint32_t cluster = 0;  // first cluster, 0 for the root
    std::size_t parent = none;  // index into RecoveryState::places
    std::size_t erased = none;  // for an erased directory: its candidate
    std::string shownPath;      // before the names of its entries: "" or "?UB\?EEP\"
    std::string hostPath;       // with /TO: where its files go, once made
    std::string hostName;       // a live subdirectory's name for a folder of this computer (/S with /TO:)
    bool restored = false;      // an erased directory brought back (in place, or made under /TO:)
    // A directory cluster that no directory found holds (its directory's
    // entry or first cluster is gone): its erased entries are evidence
    // only, offered (only by a guess) where RecoveryState::orphansOffered.
    bool orphan = false;
    // The directory as the drive holds it: read since the drive was last
    // let go of (after a question, after a failed write), and every change
    // this run made there followed.
    bool current = true;
    NameIndex names;  // its 8.3 names in use
};

// One erased entry of the volume, decoded once where it was found.
struct Candidate {
    std::size_t place = 0;
    std::size_t index = 0;  // entry in the place's directory
    dos::ShortName name{};  // as on the drive, the first byte E5h
    std::uint8_t attributes = 0;
    std::uint32_t start = 0;
    // On FAT32: the entry's high word was 0 and `start` was found above the
    // low word (unquenz/evidence.cpp), so the entry gets it on restoring.
    bool highWordGuessed = false;
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    bool isDirectory = false;
    std::uint8_t caseFlags = 0;                 // byte 12: name or extension shown in lower case
    OutOfLine<dos::LongName> longName;          // from the erased long-name entries before it, when they hold together
    std::optional<char> decidedFirst;           // the first character the long name's checksum decides
    bool selected = false;                      // named by the command line (or inside an erased directory that is)
    std::vector<std::uint32_t> directoryChain;  // an erased directory's clusters, when found
    Verdict verdict;                            // how it can be recovered (unquenz/recoverability.h)

    // Later written, later in this order: the date in the high half.
    std::uint32_t stamp() const { return (std::uint32_t{date} << 16) | time; }
};

// A file restored in place whose writes wait for the others of its batch.
struct PendingRestore {
    std::size_t candidate = 0;
    char first = 0;
    std::size_t printedTo = 0;              // where in RecoveryState::heldOutput its result goes
    std::optional<dos::LongName> longName;  // given back with it
};

// Files restored in place whose writes go to the drive together, in the
// order an interruption needs: their chains into every FAT copy, a barrier,
// then the directory sectors that name them. No two of them share a
// cluster.
struct PendingRestores {
    std::vector<PendingRestore> files;
    dos::ChangedFatSectors fat;
    std::vector<bool> clusters;                                // by cluster: in a pending chain
    std::vector<std::pair<std::size_t, std::size_t>> sectors;  // (place, sector of its directory) changed
};

// For /TO: one buffer for every file's data, and the last entry time turned
// into the computer's time.
struct HostCopying {
    std::vector<std::uint8_t> buffer;
    std::optional<std::uint32_t> stamp;
    std::timespec when{};
};

struct RecoveryState {
    Request request;
    dos::SavedBreakVectors savedBreakVectors;
    dos::Drive startingDrive;
    dos::Drive drive;
    dos::VolumeLayout layout;
    std::vector<std::uint8_t> fat;    // the first FAT copy
    std::vector<std::uint8_t> table;  // empty when the drive has no usable table
    bool tableUnusable = false;       // a table is there but could not be read
    std::string tablePath = common::tablePathPattern;
    std::vector<Place> places;
    std::vector<Candidate> candidates;
    std::size_t target = 0;  // the place the command line names
    // With /TO: on the root: the erased files of directory clusters that no
    // directory found holds are offered too (Place::orphan), each only by a
    // guess, into a folder of their own.
    bool orphansOffered = false;
    // Those clusters searched (unquenz/evidence.cpp).
    bool orphansGathered = false;
    dos::ShortName pattern{};  // position 0 is not compared: the first character is lost
    bool failed = false;       // something asked for was not done
    bool fatCurrent = true;    // state.fat as the drive holds it (see Place::current)
    // /ALL in place: restores wait in `pending` to be written together, and
    // what the run prints meanwhile waits in heldOutput, so that it still
    // comes in the order the files were handled.
    bool batching = false;
    PendingRestores pending;
    std::string heldOutput;
    HostCopying copying;
    RunReport report;

    dos::FatCodec codec() const { return dos::FatCodec::forClusters(layout.clusterCount); }
};

}  // namespace unquenz
