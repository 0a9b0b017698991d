// SPDX-License-Identifier: MIT
#include "unquenz/entry_name.h"

#include <algorithm>
#include <cstring>

#include "ondisk/code_page.h"
#include "unquenz/host_name.h"

namespace unquenz {

// Works on a copy, so the candidate keeps the name bytes as they were read, deleted mark included.
dos::ShortName nameBytes(const Candidate& candidate, char first) {
    dos::ShortName name = candidate.name;
    name[0] = static_cast<std::uint8_t>(first);
    return name;
}

std::string shownName(const Candidate& candidate, char first) {
    const dos::ShortName name = nameBytes(candidate, first);
    return dos::codePage850ToUtf8(dos::shortNameText(name.data()));
}

std::string shownPath(const RecoveryState& state, const Candidate& candidate) {
    const std::string& inTarget = state.places[state.target].shownPath;
    std::string path = state.places[candidate.place].shownPath;
    if (path.starts_with(inTarget))
        path.erase(0, inTarget.size());
    else
        path = "\\" + path;  // elsewhere on the drive: from the root
    return path + shownName(candidate, candidate.decidedFirst.value_or('?'));
}

std::string hostName(const Candidate& candidate, char first) {
    return hostFileName(nameBytes(candidate, first).data(), candidate.caseFlags, nullptr);
}

std::optional<std::string> hostLongName(const Candidate& candidate) {
    // A long name of one or two dots would mean the host folder itself or its parent, so it counts
    // as none.
    if (!candidate.longName || candidate.longName->text == "." || candidate.longName->text == "..") return std::nullopt;
    return hostFileName(candidate.name.data(), candidate.caseFlags, &*candidate.longName);
}

}  // namespace unquenz
