// SPDX-License-Identifier: MIT
// The 8.3 names ERASE has dealt with: a set of names of at most 12
// characters ("NAME.EXT"), held in one open-addressed table, so that a
// directory of thousands of files costs one allocation per growth rather
// than one per name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace interpreter {

class NameSet {
public:
    static constexpr std::size_t maxLength = 12;

    // Adds `name`; false when it was there already, and for a name of no
    // characters or of more than maxLength, which no 8.3 name is.
    bool insert(std::string_view name);
    std::size_t size() const { return used_; }

private:
    // The name's characters, the rest zero (a first character of zero
    // marks a free slot), and their hash, compared first.
    struct Slot {
        std::uint32_t hash = 0;
        std::array<char, maxLength> text{};
    };
    static Slot slotOf(std::string_view name);
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace interpreter
