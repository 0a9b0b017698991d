// SPDX-License-Identifier: MIT
#include "common/banner.h"

#include <cstdio>

namespace common {

// Puts a program's help heading on standard output; only the first line needs formatting.
void printBanner(const char* program) {
    std::printf("\nVorn Erase %s Version 1.60\n", program);
    std::fputs("Written by the Vorn Erase authors.\n\n", stdout);
}

}  // namespace common
