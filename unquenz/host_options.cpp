// SPDX-License-Identifier: MIT
#include "unquenz/host_options.h"

#include <cstdio>

#include "host/drive_table.h"

namespace unquenz {

namespace {

void refuse(const std::string& problem) {
    std::fprintf(stderr, "unquenz: %s\nTry 'unquenz --help' for more information.\n", problem.c_str());
}

// Reads "offset=N" or "partition=N" as a drive description does, with its
// numbers, limits and messages. False with the problem printed.
bool readSetting(const std::string& setting, std::uint64_t& offset, int& partition) {
    dos::DriveTable table;
    std::string error;
    if (!dos::parseDriveConfig("drive a: file=\"x\" " + setting, "", table, error)) {
        // "NAME:LINE: reason", the name and line being this option's own.
        const std::size_t reason = error.find(": ");
        refuse("--" + (reason == std::string::npos ? error : error.substr(reason + 2)));
        return false;
    }
    offset = table[0]->offset ? table[0]->offset : offset;
    partition = table[0]->partition ? table[0]->partition : partition;
    return true;
}

}  // namespace

bool takeHostOptions(std::vector<std::string>& arguments, HostOptions& options) {
    std::vector<std::string> rest;
    bool placed = false;  // --offset or --partition given
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-i") {
            if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
                refuse("option '-i' requires an argument");
                return false;
            }
            options.image = arguments[++i];
        } else if (a.starts_with("--offset=") || a.starts_with("--partition=")) {
            if (!readSetting(a.substr(2), options.offset, options.partition)) return false;
            placed = true;
        } else if (a.starts_with("--json=")) {
            options.reportFile = a.substr(7);
        } else {
            rest.push_back(a);
        }
    }
    if (placed && !options.image) {
        refuse(
            "--offset and --partition say where the volume lies in the image of -i IMAGE; a drive letter's "
            "volume is described in the mtools configuration");
        return false;
    }
    if (options.image)
        for (std::string& a : rest)
            if (a.starts_with("::")) a.replace(0, 2, "A:");
    arguments = std::move(rest);
    return true;
}

}  // namespace unquenz
