// SPDX-License-Identifier: MIT
#include "common/usage_advice.h"

#include <string>

#include "dos/advice.h"

namespace common {

// Composes the advice for a refused command line and leaves the printing to dos::advise.
void adviseBackslashes(std::string_view argument) {
    std::string path(argument);
    // Works on a copy: c:/docs/a.txt is shown as c:\docs\a.txt.
    for (char& c : path)
        if (c == '/') c = '\\';
    dos::advise("DOS paths take \\ between their parts, as / begins a switch: write '" + path +
                "', in single quotes for the shell.");
}

void adviseFileNeeded() {
    const std::string& name = dos::programName();
    dos::advise("name the files to erase, such as 'A:\\DOCS\\*.TXT'. Try '" + name + " --help' for more information.");
}

}  // namespace common
