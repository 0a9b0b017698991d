// SPDX-License-Identifier: MIT
// A drive: one of the 26 letters A: to Z:, as the drive table, the services
// and the programs all name it. A Drive is always one of the 26; it is made
// from a letter (typed, configured or handed down, either case) or from the
// "X:" prefix of a path, and text whose letter is no letter gives no Drive
// at all, never a wrong one. Each form the code needs comes from here:
//   letter()  'A'..'Z', and name() "A:", for what is printed or passed on as text;
//   index()   0 for A: .. 25 for Z:, for the per-drive arrays (the drive table,
//             the services' state);
//   number()  1 for A: .. 26 for Z:, DOS's numbering, for the records DOS
//             lays out that way (a search record). DOS keeps 0 in such a field
//             for "no drive" or "the default drive": that is no Drive, and the
//             services that take the default drive have a form without one.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

class Drive {
public:
    static constexpr std::size_t count = 26;

    // A:, until a record's drive is set.
    constexpr Drive() = default;

    // The drive a letter names, in either case; none for any other character.
    static constexpr std::optional<Drive> fromLetter(char letter) {
        if (letter >= 'A' && letter <= 'Z') return Drive(static_cast<std::uint8_t>(letter - 'A'));
        if (letter >= 'a' && letter <= 'z') return Drive(static_cast<std::uint8_t>(letter - 'a'));
        return std::nullopt;
    }
    // True when `path` begins with a drive prefix: a character, then a colon.
    static constexpr bool hasPrefix(std::string_view path) { return path.size() >= 2 && path[1] == ':'; }
    // The drive a path's prefix names, `otherwise` for a path without a
    // prefix; none when the character before the colon is no letter.
    static constexpr std::optional<Drive> ofPath(std::string_view path, Drive otherwise) {
        return hasPrefix(path) ? fromLetter(path[0]) : otherwise;
    }

    // The drive at `index` (0 for A:), or at DOS number `number` (1 for A:);
    // none beyond Z: (and for number 0).
    static constexpr std::optional<Drive> fromIndex(std::size_t index) {
        if (index >= count) return std::nullopt;
        return Drive(static_cast<std::uint8_t>(index));
    }
    static constexpr std::optional<Drive> fromNumber(std::size_t number) {
        if (number == 0) return std::nullopt;
        return fromIndex(number - 1);
    }

    constexpr char letter() const { return static_cast<char>('A' + index_); }
    std::string name() const { return std::string{letter(), ':'}; }
    constexpr std::size_t index() const { return index_; }
    constexpr std::uint8_t number() const { return static_cast<std::uint8_t>(index_ + 1); }

    friend constexpr bool operator==(Drive, Drive) = default;
    friend constexpr auto operator<=>(Drive, Drive) = default;

private:
    constexpr explicit Drive(std::uint8_t index) : index_(index) {}

    std::uint8_t index_ = 0;
};

}  // namespace dos
