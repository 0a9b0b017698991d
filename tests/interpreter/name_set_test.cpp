// SPDX-License-Identifier: MIT
#include "interpreter/name_set.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameSet, TakesEachNameOnceAcrossGrowth) {
    interpreter::NameSet set;
    // Enough names to make the table grow several times; each is taken the
    // first time and refused ever after, also for names that differ only
    // in their last character or in length.
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(set.insert("F" + std::to_string(i) + ".DAT")) << i;
    for (int i = 0; i < 5000; ++i) EXPECT_FALSE(set.insert("F" + std::to_string(i) + ".DAT")) << i;
    EXPECT_TRUE(set.insert("F1.DA"));
    EXPECT_TRUE(set.insert("F1"));
    EXPECT_TRUE(set.insert("ABCDEFGH.IJK"));
    EXPECT_FALSE(set.insert("ABCDEFGH.IJK"));
    EXPECT_EQ(set.size(), 5003u);
}

TEST(NameSet, RefusesWhatNoShortNameIs) {
    interpreter::NameSet set;
    EXPECT_FALSE(set.insert(""));
    EXPECT_FALSE(set.insert("ABCDEFGH.IJKL"));
    EXPECT_FALSE(set.insert(std::string(1, '\0')));
    EXPECT_EQ(set.size(), 0u);
}

}  // namespace
