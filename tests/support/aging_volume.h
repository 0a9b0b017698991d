// SPDX-License-Identifier: MIT
// A volume in use, made from a seed: a sequence of mtools writes (files of
// varied sizes, some fragmented over the gaps that deleted spacers leave),
// folders made and removed, files moved, renamed, rewritten (mcopy -o) and
// deleted with mdel, and quenz runs at some points (files and whole folders
// erased, the table removed by ulmek now and then and built again by the
// next run). Between two quenz runs mtools takes and frees clusters as the
// table cannot see. Every step is dated one minute after the one before
// (SOURCE_DATE_EPOCH), so that later written means a later date and time.
// The history keeps every version of every file written under each path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_environment.h"

namespace vorn_test::aging {

using Bytes = std::vector<std::uint8_t>;

// A path as unquenz shows an erased one: each component's first character
// lost. "K001/A0042.DAT", "?001\?0042.DAT" and "#001/#0042.DAT" all give
// "001/0042.DAT". The generator's names differ in what follows their first
// character, so a key stands for one path.
std::string pathKey(const std::string& path);

struct History {
    std::map<std::string, std::set<Bytes>> versions;  // by path key, every content the path held
    std::map<std::string, Bytes> live;                // the files left live, by their path ("K001/A0042.DAT")
    std::vector<std::string> liveDirectories;         // "" for the root, "K001", "K001/M002"
    std::vector<std::string> log;                     // every command run, with its step
    std::size_t steps = 0;
    std::size_t quenzRuns = 0;
};

enum class Fat { fat12, fat16 };

// Makes `image` (a 1.44 MB FAT12 floppy or a 16 MiB FAT16 volume of 2 KiB
// clusters) as drive A: of `env` and ages it through `steps` steps drawn
// from `seed`.
History ageVolume(TestEnvironment& env, const std::filesystem::path& image, Fat fat, std::uint32_t seed,
                  std::size_t steps);

}  // namespace vorn_test::aging
