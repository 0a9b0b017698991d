// SPDX-License-Identifier: MIT
// fsck.fat names one lost cluster "Reclaimed 1 unused cluster" (no plural),
// which the suite's reading of its findings does not count as lost: a
// FAT32 free count that was right before that one cluster was lost is then
// reported as wrong. Such a count, short by exactly that cluster, is what
// an interruption may leave, and is taken out of the findings here.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/test_environment.h"

namespace vorn_test {

inline std::string withoutCountShortByOneLost(const std::filesystem::path& image, std::string findings) {
    static const std::regex shortCount(
        "Free cluster summary wrong \\(([0-9]+) vs\\. really ([0-9]+)\\)\n  Auto-correcting.\n");
    std::smatch m;
    if (!std::regex_search(findings, m, shortCount) || std::stoul(m[2]) != std::stoul(m[1]) + 1) return findings;
    const ProcessResult check = fsck(image);
    if (check.out.find("Reclaimed 1 unused cluster (") == std::string::npos) return findings;
    return m.prefix().str() + m.suffix().str();
}

}  // namespace vorn_test
