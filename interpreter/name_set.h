// SPDX-License-Identifier: MIT
// The 8.3 names ERASE has dealt with: a set of names of at most 12
// characters ("NAME.EXT"), held in one open-addressed table, so that a
// directory of thousands of files costs one allocation per growth rather
// than one per name.
#pragma once

#include <array>
#include <cstddef>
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
    // The name's characters, the rest zero; all zero marks a free slot.
    using Slot = std::array<char, maxLength>;
    static Slot slotOf(std::string_view name);
    static std::size_t hashOf(const Slot& slot);
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace interpreter
