// SPDX-License-Identifier: MIT
// The one place where an erased entry's name is made: for the screen, for
// the entry written back, and for a file of the host folder.
#pragma once

#include <optional>
#include <string>

#include "unquenz/recovery_state.h"

namespace unquenz {

// The entry's 11 name bytes with `first` in place of the lost character.
dos::ShortName nameBytes(const Candidate& candidate, char first);
// NAME.EXT with `first` as its first character, in UTF-8 (8.3 names hold
// code page 850).
std::string shownName(const Candidate& candidate, char first);
// The name with '?' first (or the first character its long name decides),
// after the path of erased directories that lead
// to it from the directory named on the command line ("?UB\?EEP\?.TXT").
std::string shownPath(const RecoveryState& state, const Candidate& candidate);
// The name for a file or folder of this computer by the 8.3 name with
// `first` (unquenz/host_name.h): never another path.
std::string hostName(const Candidate& candidate, char first);
// The same by the long name, when the candidate has one.
std::optional<std::string> hostLongName(const Candidate& candidate);

}  // namespace unquenz
