// SPDX-License-Identifier: MIT
// SHA-256 of the bytes a copy wrote, for the report: fed piece by piece as
// the bytes are written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace unquenz {

class Sha256 {
public:
    Sha256();
    void add(std::span<const std::uint8_t> bytes);
    // The digest in lower-case hexadecimal, as sha256sum prints it. Call once.
    std::string hex();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

}  // namespace unquenz
