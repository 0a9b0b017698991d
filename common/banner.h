// SPDX-License-Identifier: MIT
// The two lines every program puts first in its help.
#pragma once

namespace common {

// "\nVorn Erase NAME Version 1.60\nWritten by the Vorn Erase authors.\n\n"
// on standard output; `program` is the upper-case name.
void printBanner(const char* program);

}  // namespace common
