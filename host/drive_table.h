// SPDX-License-Identifier: MIT
// host/: what the Linux host tells the programs: the mtools
// configuration files and the drive table they give, the current-directory
// file, the home directory. It uses no other folder of the project and
// knows nothing of FAT.
//
// The drive table: which image or device each drive letter stands for, read
// from the mtools configuration so that mtools and our programs mean the same
// volume by the same letter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive.h"

namespace dos {

struct DriveDescription {
    std::string file;          // image file or block device
    int partition = 0;         // MBR primary partition 1..4, 0 for none
    std::uint64_t offset = 0;  // byte offset of the volume (or of the partition table)
    std::string source;        // configuration file that described the drive
    int line = 0;              // line of the "drive" keyword there
};

// Indexed by Drive::index(). A letter that no file describes is no drive.
using DriveTable = std::array<std::optional<DriveDescription>, Drive::count>;

// Reads one configuration file's text into `table`; a later description of a
// letter replaces an earlier one. False on a malformed file, with
// "NAME:LINE: reason" in `error` and `table` unchanged.
bool parseDriveConfig(std::string_view text, const std::string& name, DriveTable& table, std::string& error);

// The configuration files looked for, in the order read: /etc/mtools.conf,
// ~/.mtoolsrc and the file named by MTOOLSRC.
std::vector<std::string> driveConfigFiles();

// Reads driveConfigFiles() in order; files that do not exist are skipped,
// the others named in `read`. False on the first malformed or unreadable
// file, with the message in `error`.
bool loadDriveTable(DriveTable& table, std::string& error, std::vector<std::string>& read);
bool loadDriveTable(DriveTable& table, std::string& error);

}  // namespace dos
