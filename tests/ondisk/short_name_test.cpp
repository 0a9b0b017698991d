// SPDX-License-Identifier: MIT
// dos::toShortName: one typed path component into the eleven bytes of a
// directory entry, or nothing when it is no 8.3 name (then nothing may be
// found or deleted for it), with and without wildcards.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ondisk/short_name.h"

namespace {

struct Case {
    const char* title;
    std::string typed;
    bool wildcards;
    std::optional<std::string> name11;  // empty: refused
};

const Case cases[] = {
    // Plain names.
    {"lower case is upper-cased", "x.txt", false, "X       TXT"},
    {"eight and three", "ABCDEFGH.EXT", false, "ABCDEFGHEXT"},
    {"no extension", "README", false, "README     "},
    {"a trailing dot", "NAME.", false, "NAME       "},
    {"punctuation a name may hold", "A~1-_.$$$", false, "A~1-_   $$$"},
    {"a code-page character stays as it is", "\x80\xE9T.TXT", false, "\x80\xE9T     TXT"},
    {"first character E5h is stored as 05h",
     "\xE5"
     "AB",
     false,
     "\x05"
     "AB        "},
    {"E5h elsewhere is kept", "A\xE5", false, "A\xE5         "},
    {"dot", ".", false, ".          "},
    {"dot dot", "..", false, "..         "},
    // Names that are none.
    {"empty", "", false, std::nullopt},
    {"nine characters", "ABCDEFGHI", false, std::nullopt},
    {"four-character extension", "A.TXTX", false, std::nullopt},
    {"extension without a name", ".TXT", false, std::nullopt},
    {"three dots", "...", false, std::nullopt},
    {"a second dot", "A.B.C", false, std::nullopt},
    {"a blank", "A B", false, std::nullopt},
    {"a plus", "A+B", false, std::nullopt},
    {"a bracket", "A[1]", false, std::nullopt},
    {"a double quote", "A\"B", false, std::nullopt},
    {"a backslash", "A\\B", false, std::nullopt},
    {"a colon", "A:B", false, std::nullopt},
    {"a control character",
     "A\x01"
     "B",
     false, std::nullopt},
    {"DEL", "A\x7F", false, std::nullopt},
    {"wildcards where none are allowed", "*.TXT", false, std::nullopt},
    {"a question mark where none are allowed", "A?C", false, std::nullopt},
    // Wildcards.
    {"star dot star", "*.*", true, "???????????"},
    {"a star fills its part", "AB*.T*", true, "AB??????T??"},
    {"what follows a star is ignored", "A*B.T*Q", true, "A???????T??"},
    {"a question mark is one position", "A?C", true, "A?C        "},
    {"a star alone leaves the extension blank", "*", true, "????????   "},
    {"a forbidden character behind a star", "A*+.TXT", true, std::nullopt},
    {"a part longer than its positions, star or not", "*XXXXXXXXX.TXT", true, std::nullopt},
    {"an extension longer than three with a star", "*.TXT*", true, std::nullopt},
};

TEST(ToShortName, TypedNamesAndTheirElevenBytes) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + ": \"" + c.typed + "\"");
        const std::optional<dos::ShortName> name = dos::toShortName(c.typed, c.wildcards);
        ASSERT_EQ(name.has_value(), c.name11.has_value());
        if (name) {
            EXPECT_EQ(std::string(name->begin(), name->end()), *c.name11);
        }
    }
}

// The bytes of a name go back to the text a user would type: the stored 05h
// shows as E5h, and a blank extension loses its dot.
TEST(ToShortName, TextOfTheElevenBytesGivesTheNameBack) {
    for (const char* typed : {"X.TXT", "README", "ABCDEFGH.EXT",
                              "\xE5"
                              "AB.C",
                              "A~1.$$$"}) {
        SCOPED_TRACE(typed);
        const std::optional<dos::ShortName> name = dos::toShortName(typed, false);
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(dos::shortNameText(name->data()), typed);
    }
}

// Whether an entry's name comes back whole from a search is decided from
// its 11 bytes alone; it must agree with typing the text again, for every
// byte value at every position and every layout of blanks.
TEST(ToShortName, NameStandsForItselfAgreesWithTypingItAgain) {
    const auto slow = [](const std::string& name11) {
        const std::string text = dos::shortNameText(reinterpret_cast<const std::uint8_t*>(name11.data()));
        const std::optional<dos::ShortName> typed = dos::typedNamePattern(text, false);
        return typed && std::string(typed->begin(), typed->end()) == name11;
    };
    std::vector<std::string> names{".          ",
                                   "..         ",
                                   "...        ",
                                   ".       TXT",
                                   "           ",
                                   "        TXT",
                                   "\x05"
                                   "AB     TXT",
                                   "\xE5"
                                   "AB     TXT",
                                   "A B     TXT",
                                   "AB      T X",
                                   "AB       XT",
                                   "ABCDEFGHIJK",
                                   "A          ",
                                   "a          "};
    for (const std::string base : {"ABCDEFGHIJK", "AB      TXT", "A          "})
        for (std::size_t at = 0; at < 11; ++at)
            for (int value = 0; value < 256; ++value) {
                std::string name = base;
                name[at] = static_cast<char>(value);
                names.push_back(name);
            }
    for (const std::string& name : names) {
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_EQ(dos::shortNameStandsForItself(reinterpret_cast<const std::uint8_t*>(name.data())), slow(name));
    }
}

}  // namespace
