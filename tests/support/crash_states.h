// SPDX-License-Identifier: MIT
// What a power cut can leave of a run: the run's writes to its image are
// recorded as the kernel sees them (strace, children followed, so quenz and
// the interpreter it starts are one record), split at its flushes, and
// rebuilt into every image the medium may hold afterwards.
//
// A killed process loses nothing it wrote; a power cut may keep any subset
// of the writes since the last completed flush, in any order, each sector
// whole or not at all. The states made here are:
// - every prefix of the run (also what a kill leaves);
// - at every flush epoch, everything before it plus all of the epoch but
//   one write;
// - at every epoch, all of it with two overlapping writes landing in the
//   other order;
// - a seeded sample of sector subsets of an epoch, in a shuffled order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_environment.h"

namespace vorn_test {

struct RecordedWrite {
    std::uint64_t offset = 0;  // in the image file
    std::vector<std::uint8_t> bytes;
};

// The writes of a run in order; a flush ends an epoch. The last epoch holds
// the writes after the last flush (possibly none).
struct WriteJournal {
    std::vector<std::vector<RecordedWrite>> epochs{1};
    std::size_t flushes = 0;
    std::size_t writes() const;
};

struct TracedRun {
    ProcessResult result;
    WriteJournal journal;
};

// Runs `argv` in `env` under strace and returns what it printed and its
// writes (pwrite on any descriptor but the standard ones) and flushes
// (fsync, fdatasync). Fails the test when strace cannot run.
TracedRun traceWrites(TestEnvironment& env, const std::vector<std::string>& argv, const std::string& input = "");

// Calls `check(description, image)` for each crash state of `journal` over
// `before` (the image as it was when the run began). States that come out
// byte for byte alike are checked once.
void forEachCrashState(const std::vector<std::uint8_t>& before, const WriteJournal& journal, std::uint32_t seed,
                       std::size_t samples,
                       const std::function<void(const std::string&, const std::vector<std::uint8_t>&)>& check);

// A file that was growing when the run was cut, whose chain is longer than
// its size: the FAT that links its new clusters is on the medium, the size
// its entry gives them is not (the two lie in different sectors).
struct GrowingFile {
    std::string path;                // as fsck.fat names it ("/GROW.TXT")
    std::uint32_t size = 0;          // its entry's size
    std::uint32_t coveredBytes = 0;  // the clusters that hold that size, in bytes
    std::uint32_t tailClusters = 0;  // the clusters its chain has beyond them
};

// What fsck.fat -n finds in `image` beyond what an interrupted run may
// leave (clusters no entry names, FAT copies that differ, a FAT32 free
// count that says "unknown"); empty when nothing else. With `growing`,
// also that file's chain shortened to its size (and a FAT32 free count
// short by its tail as well).
std::string fsckFindingsBeyondLostClusters(const std::filesystem::path& image,
                                           const std::optional<GrowingFile>& growing = std::nullopt);

}  // namespace vorn_test
