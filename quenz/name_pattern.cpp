// SPDX-License-Identifier: MIT
#include "quenz/name_pattern.h"

#include <algorithm>
#include <optional>
#include <string>

#include "dos/typed_name.h"

#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

constexpr std::size_t nameLength = 8;
constexpr std::size_t extensionLength = 3;
constexpr std::size_t extensionStart = 8;

bool isDotName(std::string_view component) { return component == "." || component == ".."; }

// The pattern of a directory component as the path services read it; "."
// and ".." as their entries hold them.
std::optional<NamePattern> componentPattern(std::string_view component) {
    return dos::typedNamePattern(component, false);
}

// Every component must be an 8.3 name, ".", "..", or the empty one before
// a leading backslash.
bool directoryFits(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end == start) {
            if (start != 0) return false;  // a backslash right behind another
        } else if (!componentPattern(path.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Positions [from, from + count) of the pattern against the same bytes of
// the entry. The pattern is copied and the '?' noted in a local: the
// entry's bytes may alias the run state, and a store into it would make
// every later byte of the pattern be read again.
bool comparePart(RunState& state, const std::uint8_t* entry, std::size_t from, std::size_t count, bool& star) {
    const NamePattern pattern = state.searchPattern;
    bool question = false;
    bool matched = true;
    for (std::size_t i = from; i < from + count; ++i) {
        const std::uint8_t wanted = pattern[i];
        if (entry[i] == wanted) continue;
        if (wanted == '?') {
            question = true;
            continue;
        }
        if (wanted == '*')
            star = true;
        else
            matched = false;
        break;
    }
    if (question) state.questionSeen = true;
    return matched;
}

}  // namespace

void checkPath(RunState& state) {
    if (!directoryFits(state.directoryPart)) abandonToErase(state);
    if (state.directoryPart.starts_with('\\')) {
        state.rootAnchored = true;
        state.directoryPart.erase(0, 1);
    }
    std::string& extension = state.extensionPart;
    if (extension.size() > 1 && extension[0] == '.') extension.erase(0, 1);
    if (state.namePart.empty() && extension == ".") {
        extension.clear();
        state.namePart = ".";
    }
    if (!state.namePart.empty() && state.namePart[0] != '.' && extension == ".") extension.clear();
}

bool takeFileName(RunState& state) {
    const std::string typed = state.namePart + state.extensionPart;
    if (typed.empty() || isDotName(typed)) return true;
    const std::optional<NamePattern> pattern = dos::typedNamePattern(typed, true);
    if (!pattern) return false;
    state.filePattern = *pattern;
    return true;
}

void buildPattern(RunState& state) {
    const std::string& name = state.namePart;
    const std::string& extension = state.extensionPart;
    if (name.empty() && extension.empty())
        state.searchPattern = allFilesPattern;
    else if (name == "." && extension.empty())
        state.searchPattern = selfPattern;
    else if (name == "." && extension == ".")
        state.searchPattern = parentArgumentPattern;
    else
        state.searchPattern = state.filePattern;
}

void nextComponent(RunState& state) {
    const std::string_view path = state.directoryPart;
    const std::size_t start = std::min<std::size_t>(state.componentCursor, path.size());
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    const std::optional<NamePattern> pattern = component.empty() ? std::nullopt : componentPattern(component);
    state.searchPattern = pattern ? *pattern : blankPattern;
    state.componentUnfit = !component.empty() && !pattern;
    state.componentCursor = static_cast<std::uint16_t>(end + 1);
}

bool matchName(RunState& state, const std::uint8_t* entry) {
    state.nameStar = false;
    // Both special forms begin with a dot: a plain file pattern costs one look.
    if (state.searchPattern[0] == '.') {
        if (state.searchPattern == parentArgumentPattern) {
            // directoryPart has its backslash in front here: one character is
            // the root, which has no parent.
            if (state.directoryPart.size() > 1) {
                state.searchPattern = parentEntryPattern;
                state.parentTarget = true;
            }
        } else if (state.searchPattern == selfPattern) {
            state.searchPattern = allFilesPattern;
        }
    }
    return comparePart(state, entry, 0, nameLength, state.nameStar);
}

bool matchExtension(RunState& state, const std::uint8_t* entry) {
    state.extensionStar = false;
    return comparePart(state, entry, extensionStart, extensionLength, state.extensionStar);
}

}  // namespace quenz
