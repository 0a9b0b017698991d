// SPDX-License-Identifier: MIT
// The Drive type: which characters and paths name a drive, and the letter,
// index, DOS number and name it gives.
#include "host/drive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/case_names.h"

namespace {

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// Made at compile time, as the type allows.
static_assert(dos::Drive::fromLetter('b')->number() == 2);
// DOS numbers count from 1, so 26 is the last drive, the one with index 25.
static_assert(dos::Drive::fromNumber(26)->letter() == 'Z');
static_assert(!dos::Drive::fromLetter('1').has_value());
// A Drive made without arguments is A:. An empty optional equals no drive, so this also proves
// that 'A' gives one.
static_assert(dos::Drive{} == dos::Drive::fromLetter('A'));

// Rows that expect no drive leave index and printed at their defaults, which the test then does
// not read.
struct LetterCase {
    const char* name;
    char character;
    std::optional<char> letter;  // the drive's letter; none for no drive
    std::size_t index = 0;
    const char* printed = "";
};

class DriveFromLetter : public ::testing::TestWithParam<LetterCase> {};

TEST_P(DriveFromLetter, NamesTheDriveOfALetterInEitherCaseAndNoneOtherwise) {
    const LetterCase& c = GetParam();
    const std::optional<dos::Drive> drive = dos::Drive::fromLetter(c.character);
    ASSERT_EQ(drive.has_value(), c.letter.has_value());
    if (!drive) return;
    EXPECT_EQ(drive->letter(), *c.letter);
    EXPECT_EQ(drive->index(), c.index);
    EXPECT_EQ(drive->number(), c.index + 1);
    EXPECT_EQ(drive->name(), c.printed);
}

// '@', '[', '`' and '{' are the characters next to the two letter ranges and catch a bound that is
// off by one. '\x8E' is negative where char is signed, and must be refused there too.
INSTANTIATE_TEST_SUITE_P(
    Characters, DriveFromLetter,
    ::testing::Values(LetterCase{"UpperA", 'A', 'A', 0, "A:"}, LetterCase{"LowerA", 'a', 'A', 0, "A:"},
                      LetterCase{"UpperC", 'C', 'C', 2, "C:"}, LetterCase{"LowerM", 'm', 'M', 12, "M:"},
                      LetterCase{"UpperZ", 'Z', 'Z', 25, "Z:"}, LetterCase{"LowerZ", 'z', 'Z', 25, "Z:"},
                      LetterCase{"BeforeUpperA", '@', std::nullopt}, LetterCase{"AfterUpperZ", '[', std::nullopt},
                      LetterCase{"BeforeLowerA", '`', std::nullopt}, LetterCase{"AfterLowerZ", '{', std::nullopt},
                      LetterCase{"Digit", '1', std::nullopt}, LetterCase{"Colon", ':', std::nullopt},
                      LetterCase{"Blank", ' ', std::nullopt}, LetterCase{"Nul", '\0', std::nullopt},
                      LetterCase{"CodePageLetter", '\x8E', std::nullopt}),
    caseName<LetterCase>);

// Every drive goes from its index to its letter and DOS number and back.
TEST(Drive, RoundTripsThroughLetterIndexAndNumber) {
    for (std::size_t index = 0; index < dos::Drive::count; ++index) {
        const std::optional<dos::Drive> drive = dos::Drive::fromIndex(index);
        ASSERT_TRUE(drive.has_value()) << index;
        EXPECT_EQ(drive->index(), index);
        EXPECT_EQ(drive->letter(), static_cast<char>("ABCDEFGHIJKLMNOPQRSTUVWXYZ"[index]));
        EXPECT_EQ(dos::Drive::fromLetter(drive->letter()), drive);
        EXPECT_EQ(dos::Drive::fromNumber(drive->number()), drive);
        // The outer parentheses keep the comma within the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(drive->name(), (std::string{drive->letter(), ':'}));
        // A: has no drive before it, and index - 1 would wrap round to a huge unsigned value.
        if (index > 0) {
            EXPECT_LT(*dos::Drive::fromIndex(index - 1), *drive);
        }
    }
    // The index runs from 0 to 25 and the number from 1 to 26, so 26 is refused as an index but is
    // Z: as a number.
    EXPECT_FALSE(dos::Drive::fromIndex(26).has_value());
    EXPECT_FALSE(dos::Drive::fromNumber(0).has_value()) << "DOS's 0, the default drive, is no drive";
    EXPECT_FALSE(dos::Drive::fromNumber(27).has_value());
}

struct PathCase {
    const char* name;
    std::string_view path;
    // Kept apart from drive because a prefix need not be a letter: "1:X.TXT" is prefixed and yet
    // names no drive.
    bool prefixed;
    std::optional<char> drive;  // none: the path names no drive
};

class DriveOfPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DriveOfPath, IsItsPrefixOrElseTheDriveGiven) {
    const PathCase& c = GetParam();
    // None of the rows names Q: itself, so a result of Q shows that the drive given was used.
    const dos::Drive otherwise = *dos::Drive::fromLetter('Q');
    EXPECT_EQ(dos::Drive::hasPrefix(c.path), c.prefixed);
    const std::optional<dos::Drive> drive = dos::Drive::ofPath(c.path, otherwise);
    ASSERT_EQ(drive.has_value(), c.drive.has_value());
    if (drive) {
        EXPECT_EQ(drive->letter(), *c.drive);
    }
}

// The place of the colon decides: in ":C" it comes first, so there is no prefix and Q: is the
// answer, while "::X.TXT" has one in second place and gives no drive rather than falling back to
// Q:.
INSTANTIATE_TEST_SUITE_P(
    Paths, DriveOfPath,
    ::testing::Values(PathCase{"Named", "C:\\DOCS\\X.TXT", true, 'C'}, PathCase{"LowerCase", "c:x.txt", true, 'C'},
                      PathCase{"DriveAlone", "Z:", true, 'Z'}, PathCase{"Relative", "DOCS\\X.TXT", false, 'Q'},
                      PathCase{"Rooted", "\\X.TXT", false, 'Q'}, PathCase{"Empty", "", false, 'Q'},
                      PathCase{"OneLetter", "C", false, 'Q'}, PathCase{"ColonFirst", ":C", false, 'Q'},
                      PathCase{"DigitPrefix", "1:X.TXT", true, std::nullopt},
                      PathCase{"ColonPrefix", "::X.TXT", true, std::nullopt}),
    caseName<PathCase>);

}  // namespace
