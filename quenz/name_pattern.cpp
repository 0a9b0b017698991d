// SPDX-License-Identifier: MIT
#include "quenz/name_pattern.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "ondisk/bytes.h"
#include "ondisk/typed_name.h"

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

// `count` (at most 8) bytes of a name as one word, the first in the lowest
// byte, so that the lowest differing byte is the first.
template <std::size_t count>
inline std::uint64_t nameWord(const std::uint8_t* p) {
    static_assert(count == 8 || count == 3);
    if constexpr (count == 8) return std::uint64_t{dos::load32(p)} | std::uint64_t{dos::load32(p + 4)} << 32;
    return std::uint64_t{dos::load16(p)} | std::uint64_t{p[2]} << 16;
}

constexpr std::uint64_t byteTops = 0x8080808080808080ull;
constexpr std::uint64_t byteLows = 0x7F7F7F7F7F7F7F7Full;

// 80h in every byte of x that is zero, and nothing else: adding 7Fh to a
// byte's low seven bits carries into its top bit unless they are all zero
// (and never beyond the byte); or-ing the byte in adds its own top bit.
constexpr std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & byteLows) + byteLows) | x | byteLows); }

// Positions [from, from + count) of the pattern against the same bytes of
// the entry, in order: an equal byte goes on, a '?' goes on over any other
// character (and is noted), a '*' ends the comparison as a match, and any
// other difference as none. All positions are looked at at once: the first
// difference that is no '?' decides, and only the '?' before it count.
//
// Bytes beyond `count` are zero in both words: they never differ.
template <std::size_t count>
inline bool comparePart(RunState& state, const std::uint8_t* entry, std::size_t from, bool& star) {
    const std::uint64_t wanted = nameWord<count>(state.searchPattern.data() + from);
    const std::uint64_t differ = ~zeroBytes(wanted ^ nameWord<count>(entry + from)) & byteTops;
    const std::uint64_t question = zeroBytes(wanted ^ (std::uint64_t{'?'} * 0x0101010101010101ull));
    const std::uint64_t stop = differ & ~question;
    // Every bit below the first stop; above it only the bits of the other
    // stops, which are no '?'. With no stop at all: every bit.
    const std::uint64_t before = stop - 1;
    if ((differ & question & before) != 0) state.questionSeen = true;
    if (stop == 0) return true;
    if (state.searchPattern[from + static_cast<std::size_t>(std::countr_zero(stop)) / 8] != '*') return false;
    star = true;
    return true;
}

// The argument "." becomes every file, and ".." the parent entry unless
// the directory is the root.
void takeSpecialForm(RunState& state) {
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
    if (state.searchPattern[0] == '.') takeSpecialForm(state);
    return comparePart<nameLength>(state, entry, 0, state.nameStar);
}

bool matchExtension(RunState& state, const std::uint8_t* entry) {
    state.extensionStar = false;
    return comparePart<extensionLength>(state, entry, extensionStart, state.extensionStar);
}

}  // namespace quenz
