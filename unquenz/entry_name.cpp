#include "unquenz/entry_name.h"

#include <algorithm>
#include <cstring>

namespace unquenz {

dos::ShortName nameBytes(const Candidate& candidate, char first) {
    dos::ShortName name = candidate.name;
    name[0] = static_cast<std::uint8_t>(first);
    return name;
}

std::string shownName(const Candidate& candidate, char first) {
    const dos::ShortName name = nameBytes(candidate, first);
    return dos::shortNameText(name.data());
}

std::string shownPath(const RecoveryState& state, const Candidate& candidate) {
    const std::string& inTarget = state.places[state.target].shownPath;
    std::string path = state.places[candidate.place].shownPath;
    if (path.starts_with(inTarget))
        path.erase(0, inTarget.size());
    else
        path = "\\" + path;  // elsewhere on the drive: from the root
    return path + shownName(candidate, '?');
}

std::string hostName(const Candidate& candidate, char first) {
    std::string out;
    for (char c : shownName(candidate, first)) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u > 0x20 && u < 0x7F && std::strchr("\"*+,/:;<=>?[\\]|", c) == nullptr);
        out += keep ? c : '_';
    }
    if (out.empty() || out == "." || out == "..") out = "_";
    return out;
}

}  // namespace unquenz
