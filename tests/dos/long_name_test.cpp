// SPDX-License-Identifier: MIT
// Long names and code page 850: the decoding of long-name chains (live and
// erased) on images written by mtools with long names on, damaged chains,
// the conversion of 8.3 names between code page 850 and UTF-8, and the
// resolution of typed paths to their 8.3 form.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ondisk/code_page.h"
#include "ondisk/directory_entry.h"
#include "ondisk/long_name.h"
#include "dos/services.h"
#include "ondisk/short_name.h"
#include "dos/short_path.h"
#include "tests/support/boot_layout.h"
#include "tests/support/in_process_run.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vorn_test::ProcessResult;
using vorn_test::TestEnvironment;
namespace layout = vorn_test::boot_layout;

// mtools with long names on, and in UTF-8 so that names beyond ASCII reach
// the disk as the characters they are.
const std::vector<std::string> longNamesOn = {"-MTOOLS_NO_VFAT", "LC_ALL=C.UTF-8"};

class LongNameImage : public ::testing::Test {
protected:
    void SetUp() override {
        image = env.makeImage("f.img", {"-F", "12"}, 1440);
        env.addDrive('A', image);
    }

    void mtool(const std::vector<std::string>& argv) {
        const ProcessResult r = env.run(argv, "", longNamesOn);
        ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
    }
    // Copies `content` to `dosPath` ("a:/DIR/Long Name.txt") under that name.
    void put(const std::string& dosPath, const std::string& content = "x") {
        const fs::path local = env.path("content.tmp");
        vorn_test::writeBytes(local, Bytes(content.begin(), content.end()));
        mtool({"mcopy", "-o", local.string(), dosPath});
    }
    std::string mdir(const std::string& dosPath) {
        const ProcessResult r = env.run({"mdir", "-a", dosPath}, "", longNamesOn);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.out;
    }

    layout::Layout geometry() { return layout::layoutOf(image); }
    Bytes root() {
        const layout::Layout l = geometry();
        return layout::readRange(image, l.sectorOffset(l.firstRootSector()), std::size_t{l.rootEntries} * 32);
    }
    void writeRoot(const Bytes& bytes) {
        Bytes all = vorn_test::readBytes(image);
        const layout::Layout l = geometry();
        std::copy(bytes.begin(), bytes.end(),
                  all.begin() + static_cast<std::ptrdiff_t>(l.sectorOffset(l.firstRootSector())));
        vorn_test::writeBytes(image, all);
    }

    TestEnvironment env;
    fs::path image;
};

// Index of the short entry (live or erased) whose bytes 1-10 are those of
// `name` ("ANNUAL~1TXT" without its first character, as erased entries
// keep them).
std::optional<std::size_t> shortEntry(const Bytes& dir, const std::string& name11) {
    for (std::size_t i = 0; i * 32 < dir.size() && dir[i * 32] != 0; ++i) {
        const std::uint8_t* e = dir.data() + i * 32;
        if ((e[11] & 0x3F) == 0x0F) continue;
        if (std::string(e + 1, e + 11) == name11.substr(1)) return i;
    }
    return std::nullopt;
}

struct Named {
    std::string longName;
    std::string shortName;  // the 11 bytes mtools gives it
    std::size_t entries;    // long-name entries
};

// What mtools writes: blanks, several dots, lower case, a name that fills
// its entry exactly (13 and 26 characters), names of several entries up to
// the longest (255 characters, 20 entries), a leading dot, a first
// character an 8.3 name cannot hold, characters beyond ASCII in code page
// 850 and outside it.
const std::vector<Named> namedFiles = {
    {"Annual Report 2024.txt", "ANNUAL~1TXT", 2},
    {"a.b.c.txt", "ABC~1   TXT", 1},
    {"my notes.txt", "MYNOTE~1TXT", 1},
    {"Mixed.Txt", "MIXED   TXT", 1},
    {"abcdefghij.tx", "ABCDEF~1TX ", 1},
    {"abcdefghijklmnopqrstuvw.yz", "ABCDEF~1YZ ", 2},
    {"a very long file name that needs several long name entries in the directory.text", "AVERYL~1TEX", 7},
    {std::string(251, 'x') + ".txt", "XXXXXX~1TXT", 20},
    {".profile", "PROFIL~1   ", 1},
    {"+plus.txt", "_PLUS~1 TXT", 1},
    {"caf\xC3\xA9 au lait.txt",
     "CAF\x90"
     "AU~1TXT",
     2},
};

TEST_F(LongNameImage, ChainsAsMtoolsWritesThemDecodeLiveAndErased) {
    for (const Named& f : namedFiles) put("a:/" + f.longName, f.longName);
    const std::string listing = mdir("a:/");
    Bytes dir = root();

    struct Seen {
        std::size_t index;
        dos::LongName name;
        std::vector<std::uint8_t> ordinals;  // first bytes of its entries while live
        std::uint8_t first;
    };
    std::map<std::string, Seen> seen;
    for (const Named& f : namedFiles) {
        SCOPED_TRACE(f.longName);
        EXPECT_NE(listing.find("  " + f.longName + "\n"), std::string::npos) << listing;
        const std::optional<std::size_t> index = shortEntry(dir, f.shortName);
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(std::string(dir.begin() + *index * 32, dir.begin() + *index * 32 + 11), f.shortName);
        const std::optional<dos::LongName> name = dos::longNameOf(dir, *index);
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(name->text, f.longName);
        EXPECT_EQ(name->entryCount, f.entries);
        EXPECT_EQ(name->firstEntry + name->entryCount, *index);
        std::vector<std::uint8_t> ordinals;
        for (std::size_t k = name->firstEntry; k < *index; ++k) ordinals.push_back(dir[k * 32]);
        EXPECT_EQ(dos::longNameOrdinals(*name), ordinals);
        EXPECT_TRUE(dos::sameLongName(dos::upperDos(f.longName), *name));
        seen[f.longName] = {*index, *name, ordinals, dir[*index * 32]};
    }

    // Erase every other file, then the rest: an erased chain decodes beside
    // live and erased neighbours, to the same name and entries, and the
    // checksum gives back the lost first character.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = round; i < namedFiles.size(); i += 2) mtool({"mdel", "a:/" + namedFiles[i].longName});
        dir = root();
        for (std::size_t i = 0; i < namedFiles.size(); ++i) {
            const Named& f = namedFiles[i];
            SCOPED_TRACE(f.longName +
                         (i % 2 == static_cast<std::size_t>(round) || round == 1 ? " (erased)" : " (live)"));
            const Seen& was = seen[f.longName];
            const bool erased = round == 1 || i % 2 == 0;
            ASSERT_EQ(dir[was.index * 32] == dos::deletedMark, erased);
            const std::optional<dos::LongName> name = dos::longNameOf(dir, was.index);
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(name->text, f.longName);
            EXPECT_EQ(name->firstEntry, was.name.firstEntry);
            EXPECT_EQ(name->entryCount, was.name.entryCount);
            EXPECT_EQ(dos::longNameOrdinals(*name), was.ordinals);
            if (erased) {
                for (std::size_t k = name->firstEntry; k < was.index; ++k) EXPECT_EQ(dir[k * 32], dos::deletedMark);
                EXPECT_EQ(dos::firstCharacters(dir.data() + was.index * 32, *name),
                          std::vector<std::uint8_t>{was.first});
            }
        }
    }
    EXPECT_EQ(vorn_test::fsck(image).exitCode, 0);
}

// The short entry of "Annual Report 2024.txt" stands at index 2, after the
// entry with 42h (index 0) and the one with 01h (index 1).
class DamagedLongName : public LongNameImage {
protected:
    void SetUp() override {
        LongNameImage::SetUp();
        put("a:/Annual Report 2024.txt");
        dir = root();
        ASSERT_EQ(dir[0], 0x42);
        ASSERT_EQ(dir[32], 0x01);
        ASSERT_TRUE(dos::longNameOf(dir, 2).has_value());
    }
    static void setCharacter(Bytes& d, std::size_t entry, std::size_t offset, std::uint16_t c) {
        layout::store16(d, entry * 32 + offset, c);
    }
    Bytes dir;
};

struct Damage {
    const char* name;
    void (*apply)(Bytes& d);
};

TEST_F(DamagedLongName, LiveChainsThatDoNotHoldTogetherGiveNoName) {
    const std::vector<Damage> damages = {
        {"wrong checksum in one entry", [](Bytes& d) { d[32 + 13] ^= 1; }},
        {"gap in the ordinals", [](Bytes& d) { d[32] = 0x03; }},
        {"ordinal 2 missing its 40h", [](Bytes& d) { d[0] = 0x02; }},
        {"the farthest entry erased", [](Bytes& d) { d[0] = dos::deletedMark; }},
        {"no long-name attribute", [](Bytes& d) { d[32 + 11] = 0x20; }},
        {"a start cluster in a long-name entry", [](Bytes& d) { d[32 + 26] = 7; }},
        {"an unpaired surrogate", [](Bytes& d) { setCharacter(d, 1, 3, 0xD800); }},
        {"a lone low surrogate", [](Bytes& d) { setCharacter(d, 0, 1, 0xDC00); }},
        {"a slash in the name", [](Bytes& d) { setCharacter(d, 1, 3, '/'); }},
        {"a control character", [](Bytes& d) { setCharacter(d, 1, 3, 0x07); }},
        {"padding before the end", [](Bytes& d) { setCharacter(d, 0, 1, 0xFFFF); }},
        {"the end inside a nearer entry", [](Bytes& d) { setCharacter(d, 1, 5, 0); }},
        {"an empty name",
         [](Bytes& d) {
             setCharacter(d, 1, 1, 0);
             d[0] = 0xE5;
             d[32] = 0x41;
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bytes d = dir;
        damage.apply(d);
        EXPECT_FALSE(dos::longNameOf(d, 2).has_value());
    }
    // Entries that are no short entry have no long name; an index past the
    // end neither.
    EXPECT_FALSE(dos::longNameOf(dir, 1).has_value());
    EXPECT_FALSE(dos::longNameOf(dir, 3).has_value());
    EXPECT_FALSE(dos::longNameOf(dir, dir.size() / 32).has_value());
}

TEST_F(DamagedLongName, ErasedChainsThatDoNotHoldTogetherGiveNoName) {
    mtool({"mdel", "a:/Annual Report 2024.txt"});
    dir = root();
    ASSERT_EQ(dos::longNameOf(dir, 2)->text, "Annual Report 2024.txt");
    const std::uint8_t lowerA = 'a';
    Bytes named = dir;
    named[2 * 32] = lowerA;
    const std::uint8_t unreachable = dos::shortNameChecksum(named.data() + 2 * 32);
    const std::vector<Damage> damages = {
        // The nearer entry alone is left, without the ".txt" that the short
        // name's extension needs.
        {"wrong checksum in the farther entry", [](Bytes& d) { d[13] ^= 1; }},
        {"the nearer entry live again", [](Bytes& d) { d[32] = 0x01; }},
        {"a slash in the name", [](Bytes& d) { setCharacter(d, 1, 3, '/'); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bytes d = dir;
        damage.apply(d);
        EXPECT_FALSE(dos::longNameOf(d, 2).has_value());
    }
    // A checksum that only a character no name begins with would give.
    Bytes d = dir;
    d[13] = d[32 + 13] = unreachable;
    EXPECT_FALSE(dos::longNameOf(d, 2).has_value());
}

TEST_F(LongNameImage, ErasedChainCutByANewerEntryGivesNoName) {
    // mtools puts the next entry into the first erased slot: the farther
    // long-name entry of the erased file.
    put("a:/Annual Report 2024.txt");
    mtool({"mdel", "a:/Annual Report 2024.txt"});
    put("a:/NEW.TXT");
    Bytes dir = root();
    ASSERT_EQ(std::string(dir.begin(), dir.begin() + 11), "NEW     TXT");
    ASSERT_EQ(dir[2 * 32], dos::deletedMark);
    EXPECT_FALSE(dos::longNameOf(dir, 2).has_value());
    EXPECT_FALSE(dos::longNameOf(dir, 0).has_value());
}

// Chains built by hand: the longest name there may be, one character more,
// and more entries than a name may take.
TEST(LongNameChain, NamesOfMoreThan255CharactersAreRefused) {
    const dos::ShortName shortName = *dos::toShortName("XXXXXX~1.TXT", false);
    const std::uint8_t sum = dos::shortNameChecksum(shortName.data());
    const std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    auto chainOf = [&](std::size_t length, std::size_t entries) {
        Bytes d((entries + 1) * 32, 0);
        for (std::size_t k = 0; k < entries; ++k) {
            const std::size_t at = (entries - 1 - k) * 32;  // ordinal k + 1
            d[at] = static_cast<std::uint8_t>((k + 1) | (k + 1 == entries ? 0x40 : 0));
            d[at + 11] = 0x0F;
            d[at + 13] = sum;
            for (std::size_t c = 0; c < 13; ++c) {
                const std::size_t pos = k * 13 + c;
                const std::uint16_t unit = pos < length ? 'x' : pos == length ? 0 : 0xFFFF;
                layout::store16(d, at + offsets[c], unit);
            }
        }
        std::copy(shortName.begin(), shortName.end(), d.begin() + static_cast<std::ptrdiff_t>(entries * 32));
        d[entries * 32 + 11] = 0x20;
        return d;
    };
    const std::optional<dos::LongName> longest = dos::longNameOf(chainOf(255, 20), 20);
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->text, std::string(255, 'x'));
    EXPECT_FALSE(dos::longNameOf(chainOf(256, 20), 20).has_value());
    EXPECT_FALSE(dos::longNameOf(chainOf(260, 20), 20).has_value());
    EXPECT_FALSE(dos::longNameOf(chainOf(262, 21), 21).has_value());
}

// Directories of random bytes with chains built into them, live or erased,
// then a few bytes changed at random: no read outside the bytes (the
// sanitizer build watches), and whatever comes back holds together.
TEST(LongNameChain, RandomDirectoriesNeverReadOutsideOrGiveBrokenChains) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x](unsigned below) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<unsigned>((x >> 32) % below);
    };
    const std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::size_t found = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::size_t count = 2 + next(24);
        Bytes d(count * 32);
        for (std::uint8_t& b : d) b = static_cast<std::uint8_t>(next(256));
        const std::size_t k = 1 + next(static_cast<unsigned>(count - 1));
        std::uint8_t* shortEntry = d.data() + k * 32;
        for (int c = 0; c < 11; ++c) shortEntry[c] = static_cast<std::uint8_t>('A' + next(26));
        shortEntry[11] = 0x20;
        const std::uint8_t sum = dos::shortNameChecksum(shortEntry);
        const bool erased = next(2) == 0;
        const std::size_t length = 1 + next(static_cast<unsigned>(std::min<std::size_t>(k, 21)));
        const std::size_t nameLength = (length - 1) * 13 + 1 + next(13);
        for (std::size_t j = 1; j <= length; ++j) {
            std::uint8_t* e = d.data() + (k - j) * 32;
            e[0] = erased ? 0xE5 : static_cast<std::uint8_t>(j | (j == length ? 0x40 : 0));
            e[11] = 0x0F;
            e[12] = 0;
            e[13] = sum;
            e[26] = e[27] = 0;
            for (std::size_t c = 0; c < 13; ++c) {
                const std::size_t at = (j - 1) * 13 + c;
                const std::uint16_t unit = at < nameLength    ? static_cast<std::uint16_t>('a' + next(26))
                                           : at == nameLength ? 0
                                                              : 0xFFFF;
                layout::store16(d, (k - j) * 32 + offsets[c], unit);
            }
        }
        if (erased) {
            shortEntry[0] = 0xE5;
            shortEntry[8] = ' ';  // no extension, so none has to fit
            shortEntry[9] = shortEntry[10] = ' ';
        }
        for (unsigned changes = next(4); changes > 0; --changes)
            d[next(static_cast<unsigned>(d.size()))] = static_cast<std::uint8_t>(next(256));
        for (std::size_t i = 0; i <= count; ++i) {
            const std::optional<dos::LongName> n = dos::longNameOf(d, i);
            if (!n) continue;
            ++found;
            EXPECT_EQ(n->firstEntry + n->entryCount, i);
            EXPECT_GE(n->characters.size(), 1u);
            EXPECT_LE(n->characters.size(), dos::maxLongNameLength);
            EXPECT_LE(n->entryCount, dos::maxLongNameEntries);
            EXPECT_EQ(dos::longNameOrdinals(*n).size(), n->entryCount);
            EXPECT_LE(dos::firstCharacters(d.data() + i * 32, *n).size(), 1u);
            EXPECT_TRUE(dos::sameLongName(n->text, *n));
        }
    }
    EXPECT_GT(found, 500u) << "the random directories seldom held a chain: the test shows little";
}

TEST(LongNameChain, FirstCharacterFitsTheLongName) {
    struct Row {
        const char* shortName;
        const char* longName;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Row> rows = {
        {"ANNUAL~1.TXT", "Annual Report 2024.txt", {'A'}},
        {"BASHRC~1", ".bashrc", {'B'}},
        {"_PLUS~1.TXT", "+plus.txt", {'_'}},
        {"\x90T\x90.TXT", "\xC3\xA9t\xC3\xA9 long.txt", {0x90}},  // é becomes É in code page 850
        {"EURO~1.TXT", "\xE2\x82\xAC rates.txt", {'E'}},          // € has no byte there: the checksum decides
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.longName);
        const dos::ShortName bytes = *dos::toShortName(row.shortName, false);
        dos::LongName name;
        name.checksum = dos::shortNameChecksum(bytes.data());
        const std::u32string characters = *dos::decodeUtf8(row.longName);
        for (char32_t c : characters) name.characters += static_cast<char16_t>(c);
        dos::ShortName erased = bytes;
        erased[0] = dos::deletedMark;
        EXPECT_EQ(dos::firstCharacters(erased.data(), name), row.expected);
        // A long name that starts otherwise does not fit.
        name.characters[0] = u'Q';
        if (row.longName[0] != '.') {
            EXPECT_TRUE(dos::firstCharacters(erased.data(), name).empty());
        }
    }
}

TEST(CodePage850, MatchesTheSystemConverter) {
    iconv_t toUtf8 = iconv_open("UTF-8", "CP850");
    ASSERT_NE(toUtf8, reinterpret_cast<iconv_t>(-1));
    for (unsigned b = 0x20; b < 0x100; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(toUtf8, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << b;
        const std::string expected(out, sizeof out - outLeft);
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(dos::codePage850ToUtf8(byte), expected) << std::hex << b;
        EXPECT_EQ(dos::utf8ToCodePage850(expected), byte) << std::hex << b;
    }
    iconv_close(toUtf8);
    EXPECT_FALSE(dos::utf8ToCodePage850("\xE2\x82\xAC").has_value());  // €
    EXPECT_FALSE(dos::utf8ToCodePage850("caf\xE9").has_value());       // no UTF-8
    EXPECT_FALSE(dos::utf8ToCodePage850("\xC0\xAF").has_value());      // overlong '/'
    EXPECT_FALSE(dos::utf8ToCodePage850("\xED\xA0\x80").has_value());  // a surrogate
    EXPECT_EQ(dos::upperCodePage850(0x82), 0x90);                      // é É
    EXPECT_EQ(dos::lowerCodePage850(0x90), 0x82);
    EXPECT_EQ(dos::upperCodePage850(0x87), 0x80);  // ç Ç
    EXPECT_EQ(dos::upperCodePage850(0xE1), 0xE1);  // ß has no capital here
    EXPECT_EQ(dos::upperCodePage850(0x98), 0x98);  // nor ÿ
    EXPECT_EQ(dos::upperCodePage850('q'), 'Q');
}

// Typed paths to their 8.3 form, over a tree written by mtools.
class ShortPath : public LongNameImage {
protected:
    void SetUp() override {
        LongNameImage::SetUp();
        mtool({"mmd", "a:/My Documents"});
        put("a:/My Documents/Annual Report 2024.txt");
        put("a:/My Documents/REPORT.TXT");
        put("a:/My Documents/Ab.TXT");
        put("a:/caf\xC3\xA9.txt");
        env.setCurrentDirectory("A:/");
        const std::optional<std::string> problem = dos::startDos();
        ASSERT_FALSE(problem.has_value()) << *problem;
    }
};

TEST_F(ShortPath, LongNamesBecomeTheir83Names) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"A:\\My Documents\\Annual Report 2024.txt", "A:\\MYDOCU~1\\ANNUAL~1.TXT"},
        {"a:\\MY DOCUMENTS\\annual report 2024.TXT", "a:\\MYDOCU~1\\ANNUAL~1.TXT"},
        {"A:/My Documents/Annual Report 2024.txt", "A:/MYDOCU~1/ANNUAL~1.TXT"},
        {"My Documents\\Annual Report 2024.txt", "MYDOCU~1\\ANNUAL~1.TXT"},
        {"\\My Documents\\", "\\MYDOCU~1\\"},
        {"A:\\My Documents", "A:\\MYDOCU~1"},
        {"A:\\My Documents\\..\\My Documents\\REPORT.TXT", "A:\\MYDOCU~1\\..\\MYDOCU~1\\REPORT.TXT"},
        {"A:\\.\\My Documents\\.\\Annual Report 2024.txt", "A:\\.\\MYDOCU~1\\.\\ANNUAL~1.TXT"},
        // Valid 8.3 names stay as typed, also where a long name is the same.
        {"A:\\MYDOCU~1\\Ab.TXT", "A:\\MYDOCU~1\\Ab.TXT"},
        {"A:\\My Documents\\report.txt", "A:\\MYDOCU~1\\report.txt"},
        // Wildcards match 8.3 names only.
        {"A:\\My Documents\\*.txt", "A:\\MYDOCU~1\\*.txt"},
        {"A:\\My Documents\\Annual*.txt", "A:\\MYDOCU~1\\Annual*.txt"},
        {"A:\\My Doc*\\REPORT.TXT", "A:\\My Doc*\\REPORT.TXT"},
        // What names nothing stays, and so does everything after it.
        {"A:\\No Such Folder\\My Documents", "A:\\No Such Folder\\My Documents"},
        {"A:\\My Documents\\Annual Report 2024.txt\\Annual Report 2024.txt",
         "A:\\MYDOCU~1\\ANNUAL~1.TXT\\Annual Report 2024.txt"},
        {"A:\\..\\My Documents", "A:\\..\\My Documents"},
        {"A:\\My Documents\\\\Annual Report 2024.txt", "A:\\MYDOCU~1\\\\Annual Report 2024.txt"},
        {"Q:\\My Documents", "Q:\\My Documents"},
        {"1:\\My Documents", "1:\\My Documents"},
        {"", ""},
        // Names beyond ASCII: UTF-8 as typed, code page 850 on the disk.
        {"A:\\caf\xC3\xA9.txt", "A:\\CAF\x90.TXT"},
        {"A:\\CAF\xC3\x89.TXT", "A:\\CAF\x90.TXT"},
    };
    for (const auto& [typed, expected] : rows) EXPECT_EQ(dos::shortPathName(typed), expected) << typed;
}

TEST_F(ShortPath, RelativeToALongNamedCurrentDirectory) {
    env.setCurrentDirectory("A:/MYDOCU~1");
    ASSERT_FALSE(dos::startDos().has_value());
    EXPECT_EQ(dos::shortPathName("Annual Report 2024.txt"), "ANNUAL~1.TXT");
    EXPECT_EQ(dos::shortPathName("A:Annual Report 2024.txt"), "A:ANNUAL~1.TXT");
    EXPECT_EQ(dos::shortPathName("..\\caf\xC3\xA9.txt"), "..\\CAF\x90.TXT");
    EXPECT_EQ(dos::shortPathName("\\My Documents"), "\\MYDOCU~1");
}

TEST_F(ShortPath, ErasedFilesByTheirLongNames) {
    mtool({"mdel", "a:/My Documents/Annual Report 2024.txt"});
    ASSERT_FALSE(dos::startDos().has_value());
    const std::string typed = "A:\\My Documents\\Annual Report 2024.txt";
    EXPECT_EQ(dos::shortPathName(typed), "A:\\MYDOCU~1\\Annual Report 2024.txt");
    EXPECT_EQ(dos::shortPathName(typed, dos::LeafEntries::erased), "A:\\MYDOCU~1\\ANNUAL~1.TXT");
    // A live directory is still meant by its name.
    EXPECT_EQ(dos::shortPathName("A:\\My Documents", dos::LeafEntries::erased), "A:\\MYDOCU~1");
}

// mcd writes what it was given, long names too.
TEST_F(ShortPath, CurrentDirectoryFileWithLongNames) {
    mtool({"mmd", "a:/My Documents/Sub Folder"});
    mtool({"mmd", "a:/Caf\xC3\xA9 Noir"});
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"A:/My Documents", "MYDOCU~1"},
        {"a:/my documents/sub folder", "MYDOCU~1\\SUBFOL~1"},
        {"A:/MYDOCU~1/Sub Folder", "MYDOCU~1\\SUBFOL~1"},
        {"A:/caf\xC3\xA9 noir", "CAF\x90NO~1"},
        {"A:/My Documents/No Such Folder", "MYDOCU~1\\NO SUCH FOLDER"},
        {"A:/No Such Folder/Sub Folder", "NO SUCH FOLDER\\SUB FOLDER"},
    };
    for (const auto& [line, expected] : rows) {
        SCOPED_TRACE(line);
        env.setCurrentDirectory(line);
        ASSERT_FALSE(dos::startDos().has_value());
        const dos::DosResult<std::string> current = dos::getCurrentDirectory(*dos::Drive::fromLetter('A'));
        ASSERT_TRUE(current);
        EXPECT_EQ(*current, expected);
    }
    // A file named relative to it is found.
    env.setCurrentDirectory("A:/My Documents");
    ASSERT_FALSE(dos::startDos().has_value());
    dos::SearchRecord record;
    ASSERT_TRUE(dos::findFirst("ANNUAL~1.TXT", 0, record));
    EXPECT_EQ(record.name(), "ANNUAL~1.TXT");
}

}  // namespace
