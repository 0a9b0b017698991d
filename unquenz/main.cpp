// SPDX-License-Identifier: MIT
// unquenz [-i IMAGE] [drive:][path][filename] [/LIST | /ALL] [/TO:folder]
// [/S] [--json=FILE]: brings back erased files, following the chains that
// quenz recorded before the erase.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/gnu_options.h"
#include "dos/advice.h"
#include "dos/services.h"
#include "ondisk/short_name.h"
#include "unquenz/host_options.h"
#include "unquenz/recovery_run.h"
#include "unquenz/recovery_state.h"

int main(int argc, char** argv) {
    dos::nameProgram("unquenz");
    if (const std::optional<int> answered = common::answerGnuOption(common::Program::unquenz, argc, argv))
        return *answered;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    unquenz::HostOptions options;
    if (!unquenz::takeHostOptions(arguments, options)) return 1;
    if (options.image) {
        dos::startDosOnImage(*options.image, options.offset, options.partition);
    } else if (const std::optional<std::string> problem = dos::startDos()) {
        std::fprintf(stderr, "unquenz: %s\n", problem->c_str());
        return 1;
    }
    // Listing and copying out only read the volume (the image opened
    // read-only, under a shared lock); restoring in place changes it.
    bool onlyReads = false;
    for (const std::string& a : arguments) {
        const std::string upper = dos::upperDos(a);
        onlyReads = onlyReads || upper == "/LIST" || upper.rfind("/TO:", 0) == 0;
    }
    const dos::SessionAccess access = onlyReads ? dos::SessionAccess::reading : dos::SessionAccess::changing;
    if (onlyReads) dos::openImagesReadOnly();
    if (!dos::startSession(access, arguments)) return dos::driveInUseExitCode;
    unquenz::RecoveryState state;
    state.request.reportFile = options.reportFile;
    const int code = unquenz::runUnquenz(state, arguments);
    std::fflush(stdout);
    return code;
}
