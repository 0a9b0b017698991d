// SPDX-License-Identifier: MIT
#include "unquenz/host_options.h"

#include <cstdio>
#include <sys/stat.h>

#include "host/drive_table.h"

namespace unquenz {

namespace {

void refuse(const std::string& problem) {
    std::fprintf(stderr, "unquenz: %s\nTry 'unquenz --help' for more information.\n", problem.c_str());
}

// Reads "offset=N" or "partition=N" as a drive description does, with its
// numbers, limits and messages, the problem after `said`. False with the
// problem printed.
bool readSetting(const std::string& setting, std::uint64_t& offset, int& partition, const std::string& said = "--") {
    dos::DriveTable table;
    std::string error;
    if (!dos::parseDriveConfig("drive a: file=\"x\" " + setting, "", table, error)) {
        // "NAME:LINE: reason", the name and line being this option's own.
        const std::size_t reason = error.find(": ");
        refuse(said + (reason == std::string::npos ? error : error.substr(reason + 2)));
        return false;
    }
    offset = table[0]->offset ? table[0]->offset : offset;
    partition = table[0]->partition ? table[0]->partition : partition;
    return true;
}

// mtools' IMAGE@@OFFSET, where no file of that whole name is there: the
// offset in bytes as the drive table reads one, or with K, M or G after
// it, in KiB, MiB or GiB. False with the problem printed.
bool splitImageOffset(HostOptions& options) {
    std::string& image = *options.image;
    const std::size_t at = image.rfind("@@");
    struct stat s {};
    if (at == std::string::npos || ::stat(image.c_str(), &s) == 0) return true;
    std::string number = image.substr(at + 2);
    int shift = 0;
    if (!number.empty()) {
        const char unit = number.back();
        shift = unit == 'K' || unit == 'k' ? 10 : unit == 'M' || unit == 'm' ? 20 : unit == 'G' || unit == 'g' ? 30 : 0;
        if (shift != 0) number.pop_back();
    }
    std::uint64_t offset = 0;
    int partition = 0;
    if (!readSetting("offset=" + number, offset, partition, "-i IMAGE@@OFFSET: ")) return false;
    if (offset > (~std::uint64_t{0} >> shift)) {
        refuse("-i IMAGE@@OFFSET: offset " + image.substr(at + 2) + " is too large");
        return false;
    }
    options.offset = offset << shift;
    image.resize(at);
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
    if (options.image && !splitImageOffset(options)) return false;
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
