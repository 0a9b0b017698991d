// unquenz [drive:][path][filename] [/LIST | /ALL] [/TO:folder]: brings back
// erased files, following the chains that quenz recorded before the erase.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/gnu_options.h"
#include "dos/services.h"
#include "unquenz/recovery_run.h"
#include "unquenz/recovery_state.h"

int main(int argc, char** argv) {
    if (const std::optional<int> answered = dos::answerGnuOption(dos::Program::unquenz, argc, argv)) return *answered;
    if (const std::optional<std::string> problem = dos::startDos()) {
        std::fprintf(stderr, "unquenz: %s\n", problem->c_str());
        return 1;
    }
    unquenz::RecoveryState state;
    const int code = unquenz::runUnquenz(state, std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return code;
}
