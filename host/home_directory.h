// SPDX-License-Identifier: MIT
// The user's home directory, where the drive configuration and the
// current-directory file are looked for, and "~/" in a configured path.
#pragma once

#include <string>

namespace dos {

// $HOME when set and not empty, otherwise the password entry's. Empty when
// there is none.
std::string homeDirectory();

// `path` with a leading "~/" put in terms of homeDirectory(); any other
// path, or any path when there is no home directory, as it is.
std::string expandHome(const std::string& path);

}  // namespace dos
