// SPDX-License-Identifier: MIT
// The 8.3 names in use in one directory, so that whether a name is taken
// is answered without reading the whole directory again for every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "ondisk/short_name.h"

namespace unquenz {

struct Directory;

// Counts, by their 11 name bytes, the live entries of a directory before
// its first never-used one (where DOS stops looking), long-name entries and
// the volume label left out. Built on first use; the restores that bring an
// entry back or take it away again tell it (add, remove); a directory read
// afresh drops it (forget).
class NameIndex {
public:
    // True when an entry other than `except` has `name`.
    bool taken(Directory& directory, const dos::ShortName& name, std::size_t except);
    // Entry `index` has just come back (is live now), or has just been
    // erased again.
    void add(Directory& directory, std::size_t index);
    void remove(Directory& directory, std::size_t index);
    void forget() {
        built_ = false;
        counts_.clear();
    }

private:
    struct Key {
        std::uint64_t low = 0;
        std::uint32_t high = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return static_cast<std::size_t>((k.low ^ (std::uint64_t{k.high} << 29)) * 0x9E3779B97F4A7C15ull >> 7);
        }
    };
    static Key keyOf(const std::uint8_t* name11);
    // True when entry `index` counts: live, before the end, no long-name
    // entry, no volume label.
    bool counts(Directory& directory, std::size_t index) const;
    void build(Directory& directory);

    bool built_ = false;
    std::size_t end_ = 0;  // the first never-used entry
    std::unordered_map<Key, std::uint32_t, KeyHash> counts_;
};

}  // namespace unquenz
