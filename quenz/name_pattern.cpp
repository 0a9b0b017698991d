#include "quenz/name_pattern.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

constexpr std::size_t nameLength = 8;
constexpr std::size_t extensionLength = 3;
constexpr std::size_t extensionStart = 8;

bool isDotName(std::string_view component) { return component == "." || component == ".."; }

// checkPath's rule for one component: at most 8 characters before its first
// dot and at most 3 after it.
bool fitsLengths(std::string_view component) {
    if (isDotName(component)) return true;
    const std::size_t dot = component.find('.');
    if (dot == std::string_view::npos) return component.size() <= nameLength;
    return dot <= nameLength && component.size() - dot - 1 <= extensionLength;
}

// Characters no 8.3 name can hold.
bool forbidden(unsigned char c) { return c < 0x20 || c == 0x7F || std::strchr("\"*+,/:;<=>?[\\]| ", c) != nullptr; }

// Whether a directory component can name a directory entry at all.
bool fits83(std::string_view component) {
    if (isDotName(component)) return true;
    const std::size_t dot = component.find('.');
    const std::string_view name = component.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (name.empty() || name.size() > nameLength || extension.size() > extensionLength) return false;
    if (extension.find('.') != std::string_view::npos) return false;
    return std::none_of(component.begin(), component.end(),
                        [](char c) { return c != '.' && forbidden(static_cast<unsigned char>(c)); });
}

bool directoryFits(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end == start && start != 0) return false;  // a backslash right behind another
        if (!fitsLengths(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// Positions [from, from + count) of the pattern against the same bytes of
// the entry.
bool comparePart(RunState& state, const std::uint8_t* entry, std::size_t from, std::size_t count, bool& star) {
    for (std::size_t i = from; i < from + count; ++i) {
        const std::uint8_t wanted = state.searchPattern[i];
        if (entry[i] == wanted) continue;
        if (wanted == '?') {
            state.questionSeen = true;
            continue;
        }
        if (wanted == '*') {
            star = true;
            return true;
        }
        return false;
    }
    return true;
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

void buildPattern(RunState& state) {
    NamePattern& p = state.searchPattern;
    const std::string& name = state.namePart;
    const std::string& extension = state.extensionPart;
    if (name.empty() && extension.empty()) {
        p = allFilesPattern;
        return;
    }
    p = blankPattern;
    // An empty name puts its terminator first: a pattern no entry matches.
    p[0] = name.empty() ? 0 : static_cast<std::uint8_t>(name[0]);
    for (std::size_t i = 1; i < std::min(name.size(), nameLength); ++i) p[i] = static_cast<std::uint8_t>(name[i]);
    for (std::size_t i = 0; i < std::min(extension.size(), extensionLength); ++i)
        p[extensionStart + i] = static_cast<std::uint8_t>(extension[i]);
}

void nextComponent(RunState& state) {
    NamePattern& p = state.searchPattern;
    p = blankPattern;
    const std::string_view path = state.directoryPart;
    const std::size_t start = std::min<std::size_t>(state.componentCursor, path.size());
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);

    std::size_t write = 0;
    auto put = [&](char c) {
        if (write < p.size()) p[write] = static_cast<std::uint8_t>(c);
        ++write;
    };
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (c != '.') {
            put(c);
            continue;
        }
        const bool nextIsDot = i + 1 < component.size() && component[i + 1] == '.';
        const bool lastOfComponent = i + 1 == component.size();
        if ((i == 0 && nextIsDot) || (i == 1 && component[0] == '.') || (i == 0 && lastOfComponent))
            put('.');  // "." or ".."
        else
            write = extensionStart;
    }
    state.componentUnfit = !component.empty() && !fits83(component);
    state.componentCursor = static_cast<std::uint16_t>(end + 1);
}

bool matchName(RunState& state, const std::uint8_t* entry) {
    state.nameStar = false;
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
    return comparePart(state, entry, 0, nameLength, state.nameStar);
}

bool matchExtension(RunState& state, const std::uint8_t* entry) {
    state.extensionStar = false;
    return comparePart(state, entry, extensionStart, extensionLength, state.extensionStar);
}

}  // namespace quenz
