// SPDX-License-Identifier: MIT
// The names /TO: gives the files it writes into a folder of this computer:
// the long name or the 8.3 name, in UTF-8, never a path.
#include "unquenz/host_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ondisk/long_name.h"

namespace {

TEST(HostFileName, LongNameOr83NameInUtf8NeverAPath) {
    auto host = [](const std::string& name11, std::uint8_t caseFlags, const dos::LongName* name = nullptr) {
        return unquenz::hostFileName(reinterpret_cast<const std::uint8_t*>(name11.data()), caseFlags, name);
    };
    dos::LongName named;
    named.text = "Annual Report 2024.txt";
    EXPECT_EQ(host("ANNUAL~1TXT", 0, &named), "Annual Report 2024.txt");
    named.text = "a/b\x01.txt";
    EXPECT_EQ(host("ANNUAL~1TXT", 0, &named), "a_b_.txt");
    for (const char* dots : {".", ".."}) {
        named.text = dots;
        EXPECT_EQ(host("ANNUAL~1TXT", 0, &named), "ANNUAL~1.TXT") << dots;
    }
    EXPECT_EQ(host("#NNUAL~1TXT", 0), "#NNUAL~1.TXT");
    // Code page 850 in UTF-8, with the lower-case flags as mcopy applies them.
    EXPECT_EQ(host("CAF\x90    TXT", 0x18), "caf\xC3\xA9.txt");
    EXPECT_EQ(host("CAF\x90    TXT", 0x10), "CAF\xC3\x89.txt");
    EXPECT_EQ(host("\x05"
                   "BC     TXT",
                   0),
              "\xC3\x95"
              "BC.TXT");
    // Bytes no name may hold still give no path.
    EXPECT_EQ(host("A/B\x01    X/Y", 0), "A_B_.X_Y");
    EXPECT_EQ(host(".       .  ", 0), "...");
    EXPECT_EQ(host("..         ", 0), "_");
}

}  // namespace
