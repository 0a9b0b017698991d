// SPDX-License-Identifier: MIT
// unquenz and long names, from end to end on a FAT16 image that mtools
// filled with long names on, erased through quenz by long and by 8.3
// names: /LIST shows the long names, the checksum decides the lost first
// character, restoring in place brings the long names back (mdir shows
// them, fsck is clean), /TO: names the copies by them, an erased file may
// be named by its long name, and a damaged chain is passed over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ondisk/long_name.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::FatImage;
using recovery_check::Filler;
using vorn_test::ProcessResult;
using Bytes = std::vector<std::uint8_t>;

// Runs the built unquenz against a FAT16 image and judges it by its printed lines, its exit codes,
// the files read back and the raw image bytes. The fixture fills the image through Filler, which
// keeps the contents under the path each file was put by, and then erases files through quenz, so
// a test body starts with the erasures already made. Tests pass command-line arguments and, where
// a question is expected, the typed answers. The damaged-chain test also edits the image bytes
// between the erasure and the recovery.
const std::string cafeAuLait = "caf\xC3\xA9 au lait.txt";
// In both names é is the UTF-8 pair C3 A9. The 8.3 names are in upper case, so the expected output
// holds É, the pair C3 89.
const std::string cafe = "caf\xC3\xA9.txt";  // an 8.3 name in code page 850, no long name

class LongNameRecovery : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so env exists before the two variables change
    // and can put them back.
    LongNameRecovery() : filler(env) {
        // Long names on, and the names beyond ASCII as UTF-8; env puts both back.
        ::unsetenv("MTOOLS_NO_VFAT");
        ::setenv("LC_ALL", "C.UTF-8", 1);
    }

    // A fatal assertion in here keeps the test body from running, so no test works on an image
    // that was only partly erased.
    void SetUp() override {
        image = env.makeImage("c.img", {"-F", "16"}, 16384);
        env.addDrive('A', image);
        env.setCurrentDirectory("A:/");
        // X.TXT matches none of the erase arguments below, so the root directory keeps a live file
        // among the erased ones.
        filler.put("A:", {{"Annual Report 2024.txt", 3000}, {"X.TXT", 700}, {cafe, 800}});
        filler.tool({"mmd", "A:/My Documents", "A:/My Documents/Sub Folder"});
        // A long-name entry holds 13 characters: the 16 of "Budget Plan.xlsx" take two entries,
        // the 40 of the notes file take four. "a.b.c.txt" is short but has too many dots for an
        // 8.3 name, so it needs a long name too. PLAIN.TXT fits 8.3 as it stands and serves as the
        // case without one.
        filler.put("A:/My Documents", {{"Budget Plan.xlsx", 9000},
                                       {"a.b.c.txt", 900},
                                       {"notes for the long meeting on monday.doc", 5000},
                                       {cafeAuLait, 1300},
                                       {"PLAIN.TXT", 500}});
        filler.put("A:/My Documents/Sub Folder", {{"Deep File.txt", 2500}});
        ASSERT_EQ(FatImage(image).layout().fat12, false);
        // The arguments cover a long name, an 8.3 directory with a wildcard, a path of long names
        // and a name beyond ASCII. The wildcard must leave Sub Folder standing, because the next
        // argument still goes through it.
        for (const char* argument : {"A:\\Annual Report 2024.txt", "A:\\MYDOCU~1\\*.*",
                                     "A:\\My Documents\\Sub Folder\\Deep File.txt", "A:\\caf\xC3\xA9.txt"}) {
            const ProcessResult r = recovery_check::runQuenz(env, {argument}, "Y\n");
            ASSERT_EQ(r.exitCode, 0) << argument << ": " << r.out << r.err;
        }
        for (const char* gone : {"A:/Annual Report 2024.txt", "A:/My Documents/Budget Plan.xlsx"})
            ASSERT_FALSE(env.exists(gone)) << gone;
    }

    // The input reaches the program as typed answers, one character for each question, as "YP"
    // below. The result comes back unchecked, so each test decides which exit code and output it
    // expects.
    ProcessResult unquenz(const std::vector<std::string>& arguments, const std::string& input = "") {
        std::vector<std::string> argv{vorn_test::programPath("unquenz").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return env.run(argv, input);
    }

    // The bytes a file had when it was put, by its path as mtools took it.
    Bytes original(const std::string& path) const { return filler.contents().at(path); }
    // Takes two paths because a file may come back under another name than it was put by:
    // #LAIN.TXT is compared with what was put as PLAIN.TXT. The second path must be one given to
    // Filler, since the lookup throws on an unknown key.
    void expectBack(const std::string& dosPath, const std::string& path) {
        const std::string now = env.readFile(dosPath);
        const Bytes was = original(path);
        EXPECT_TRUE(now == std::string(was.begin(), was.end())) << dosPath;
    }

    // Must stay declared before filler, which is constructed from it; members are initialised in
    // the order of declaration.
    vorn_test::TestEnvironment env;
    Filler filler;
    fs::path image;
};

TEST_F(LongNameRecovery, AllBringsBackEveryLongNameWithItsFirstCharacter) {
    const ProcessResult docs = unquenz({"A:\\My Documents", "/ALL"});
    EXPECT_EQ(docs.exitCode, 0) << docs.out;
    // The literal is split after \x89 because the A that follows is a hex digit and would be read
    // as part of the escape. PLAIN.TXT has no long name and so no checksum to test a first
    // character against; under /ALL it gets # instead.
    for (const char* line : {"BUDGET~1.XLS recovered.", "ABC~1.TXT recovered.", "NOTESF~1.DOC recovered.",
                             "CAF\xC3\x89"
                             "AU~1.TXT recovered.",
                             "#LAIN.TXT recovered."})
        EXPECT_NE(docs.out.find(line), std::string::npos) << line << "\n" << docs.out;
    const ProcessResult sub = unquenz({"A:\\My Documents\\Sub Folder", "/ALL"});
    EXPECT_NE(sub.out.find("DEEPFI~1.TXT recovered."), std::string::npos) << sub.out;
    const ProcessResult root = unquenz({"A:\\", "/ALL"});
    EXPECT_NE(root.out.find("ANNUAL~1.TXT recovered."), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("#AF\xC3\x89.TXT recovered."), std::string::npos) << root.out;
    // Holds for #LAIN.TXT and #AFÉ.TXT as well: /ALL puts in the # without asking.
    for (const ProcessResult* r : {&docs, &sub, &root}) EXPECT_EQ(r->out.find("First character"), std::string::npos);

    recovery_check::expectClean(image);
    const ProcessResult listing = env.run({"mdir", "-a", "A:/My Documents"});
    // The two spaces before and the line break after pin the name to the last column of mdir's
    // line, so a match elsewhere in the line does not count.
    for (const std::string name : {"Budget Plan.xlsx", "a.b.c.txt", "notes for the long meeting on monday.doc"})
        EXPECT_NE(listing.out.find("  " + name + "\n"), std::string::npos) << name << "\n" << listing.out;
    expectBack("A:/My Documents/Budget Plan.xlsx", "My Documents/Budget Plan.xlsx");
    expectBack("A:/My Documents/notes for the long meeting on monday.doc",
               "My Documents/notes for the long meeting on monday.doc");
    expectBack("A:/My Documents/" + cafeAuLait, "My Documents/" + cafeAuLait);
    expectBack("A:/My Documents/Sub Folder/Deep File.txt", "My Documents/Sub Folder/Deep File.txt");
    expectBack("A:/Annual Report 2024.txt", "Annual Report 2024.txt");
    expectBack("A:/My Documents/#LAIN.TXT", "My Documents/PLAIN.TXT");
}

// The long name ends the line, in double quotes, so that the size, date,
// time and verdict columns stay where a line without one has them.
TEST_F(LongNameRecovery, ListShowsLongNamesWithoutBreakingTheColumns) {
    const ProcessResult r = unquenz({"A:\\My Documents", "/LIST"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string table = "  recoverable by the Vorn File Table";
    // Each row starts with a line break to tie it to the start of a line, which is why the output
    // gets one put in front before the search. Sizes end in column 23: 12 characters of
    // BUDGET~1.XLS, 7 spaces and 4 digits, or 9, 11 and 3 for ABC~1.TXT. É counts as one column
    // though it is two bytes.
    for (const std::string& shown :
         std::vector<std::string>{"\nBUDGET~1.XLS       9000  01-01-2024  10:00" + table + "  \"Budget Plan.xlsx\"\n",
                                  "\nABC~1.TXT           900  01-01-2024  10:00" + table + "  \"a.b.c.txt\"\n",
                                  "\nNOTESF~1.DOC       5000  01-01-2024  10:00" + table +
                                      "  \"notes for the long meeting on monday.doc\"\n",
                                  "\nCAF\xC3\x89"
                                  "AU~1.TXT       1300  01-01-2024  10:00" +
                                      table + "  \"" + cafeAuLait + "\"\n",
                                  "\n?LAIN.TXT           500  01-01-2024  10:00" + table + "\n"})
        EXPECT_NE(("\n" + r.out).find(shown), std::string::npos) << shown << "\n" << r.out;
    // A listing marks the undecided first character with ?, where a restore under /ALL writes #.
    const ProcessResult root = unquenz({"A:\\", "/LIST"});
    EXPECT_NE(root.out.find("\n?AF\xC3\x89.TXT            800"), std::string::npos) << root.out;
    // Nothing changed.
    EXPECT_FALSE(env.exists("A:/My Documents/Budget Plan.xlsx"));
}

TEST_F(LongNameRecovery, AskingSkipsTheFirstCharacterWhereTheChecksumDecides) {
    // A single Y is enough here: it agrees to the restore, and no second question follows.
    const ProcessResult decided = unquenz({"A:\\My Documents\\Budget Plan.xlsx"}, "Y");
    EXPECT_EQ(decided.exitCode, 0) << decided.out;
    EXPECT_EQ(decided.out.find("First character"), std::string::npos) << decided.out;
    EXPECT_NE(decided.out.find("BUDGET~1.XLS recovered."), std::string::npos) << decided.out;
    expectBack("A:/My Documents/Budget Plan.xlsx", "My Documents/Budget Plan.xlsx");
    // An 8.3 name alone leaves the question.
    const ProcessResult asked = unquenz({"A:\\My Documents\\PLAIN.TXT"}, "YP");
    EXPECT_NE(asked.out.find("First character of the name: P"), std::string::npos) << asked.out;
    // The typed P becomes the first character, so the file is back as PLAIN.TXT and not as
    // #LAIN.TXT.
    expectBack("A:/My Documents/PLAIN.TXT", "My Documents/PLAIN.TXT");
    recovery_check::expectClean(image);
}

TEST_F(LongNameRecovery, AnErasedFileByItsLongName) {
    // The drive letter, the directory and the file name all differ in case from what was put, so
    // the match has to ignore case.
    const ProcessResult r = unquenz({"a:\\my documents\\NOTES FOR THE LONG MEETING ON MONDAY.DOC", "/ALL"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("NOTESF~1.DOC recovered."), std::string::npos) << r.out;
    // Naming one file limits /ALL to it; the other erased files of the directory stay erased.
    EXPECT_EQ(r.out.find("BUDGET~1"), std::string::npos) << r.out;
    EXPECT_TRUE(env.exists("A:/My Documents/notes for the long meeting on monday.doc"));
    EXPECT_FALSE(env.exists("A:/My Documents/Budget Plan.xlsx"));
    recovery_check::expectClean(image);
}

TEST_F(LongNameRecovery, CopiesAreNamedByTheLongNamesAndNeverReplaced) {
    const fs::path host = env.path("host");
    fs::create_directory(host);
    // Taken before the first copy and compared after the second, so it covers both runs.
    const Bytes before = vorn_test::readBytes(image);
    const ProcessResult r = unquenz({"A:\\My Documents", "/ALL", "/TO:" + host.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const std::string& name : std::vector<std::string>{"Budget Plan.xlsx", "a.b.c.txt",
                                                            "notes for the long meeting on monday.doc", cafeAuLait}) {
        ASSERT_TRUE(fs::exists(host / name)) << name << "\n" << r.out;
        EXPECT_EQ(vorn_test::readBytes(host / name), original("My Documents/" + name)) << name;
    }
    EXPECT_EQ(vorn_test::readBytes(host / "#LAIN.TXT"), original("My Documents/PLAIN.TXT"));
    // The folder already holds the long name from the first run, so this copy falls back to the
    // 8.3 name.
    const ProcessResult again = unquenz({"A:\\My Documents\\Budget Plan.xlsx", "/ALL", "/TO:" + host.string()});
    EXPECT_NE(again.out.find("Budget Plan.xlsx is already in " + host.string() + "; writing BUDGET~1.XLS instead."),
              std::string::npos)
        << again.out;
    EXPECT_EQ(vorn_test::readBytes(host / "BUDGET~1.XLS"), original("My Documents/Budget Plan.xlsx"));
    EXPECT_TRUE(vorn_test::readBytes(image) == before) << "/TO: changed the volume";
}

TEST_F(LongNameRecovery, ADamagedChainIsPassedOver) {
    // The checksum of Budget Plan.xlsx's farther erased entry no longer
    // matches: its long name is not used, the others still are.
    Bytes bytes = vorn_test::readBytes(image);
    const FatImage fat(bytes);
    std::optional<std::uint32_t> docs;
    for (const recovery_check::Entry& e : fat.directory(0, ""))
        if (e.isDirectory() && e.path == "MYDOCU~1") docs = e.start();
    ASSERT_TRUE(docs);
    std::vector<recovery_check::Entry> entries = fat.directory(*docs, "");
    // longNameOf works on one run of directory bytes. Joining the entries in order keeps index i
    // the same in dir and in entries, and the entry's offset then leads back to its place in the
    // image.
    Bytes dir;
    for (const recovery_check::Entry& e : entries) dir.insert(dir.end(), e.bytes.begin(), e.bytes.end());
    bool damaged = false;
    for (std::size_t i = 0; i < entries.size() && !damaged; ++i) {
        const std::optional<dos::LongName> name = dos::longNameOf(dir, i);
        if (!name || name->text != "Budget Plan.xlsx") continue;
        ASSERT_EQ(name->entryCount, 2u);
        // Byte 13 of a long-name entry holds the checksum of the 8.3 name. XOR with a nonzero
        // value is sure to change it, while the nearer entry keeps the right one, so the chain no
        // longer agrees with itself.
        bytes[entries[name->firstEntry].offset + 13] ^= 0x55;
        damaged = true;
    }
    ASSERT_TRUE(damaged);
    vorn_test::writeBytes(image, bytes);

    const ProcessResult listed = unquenz({"A:\\My Documents", "/LIST"});
    // With the long name passed over, nothing decides the first character, so the file is listed
    // like one that has only an 8.3 name.
    EXPECT_NE(listed.out.find("?UDGET~1.XLS       9000"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("Budget Plan"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"a.b.c.txt\""), std::string::npos) << listed.out;
    const ProcessResult restored = unquenz({"A:\\My Documents", "/ALL"});
    EXPECT_NE(restored.out.find("#UDGET~1.XLS recovered."), std::string::npos) << restored.out;
    EXPECT_NE(restored.out.find("ABC~1.TXT recovered."), std::string::npos) << restored.out;
    recovery_check::expectClean(image);
    expectBack("A:/My Documents/#UDGET~1.XLS", "My Documents/Budget Plan.xlsx");
    EXPECT_TRUE(env.exists("A:/My Documents/a.b.c.txt"));
}

// An erased directory with a long name comes back with it, and its files
// with theirs; with /TO: the folder is named by it.
TEST_F(LongNameRecovery, ARemovedLongNamedDirectoryAndItsFiles) {
    // Its one file was erased through quenz in SetUp.
    filler.tool({"mrd", "A:/My Documents/Sub Folder"});
    ASSERT_FALSE(env.exists("A:/My Documents/Sub Folder"));

    // The copying run comes first because it leaves the volume as it is; the restore in place
    // below then starts from the same erased directory.
    const fs::path host = env.path("host");
    fs::create_directory(host);
    const ProcessResult copied = unquenz({"A:\\My Documents", "/ALL", "/TO:" + host.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out;
    ASSERT_TRUE(fs::is_directory(host / "Sub Folder")) << copied.out;
    EXPECT_EQ(vorn_test::readBytes(host / "Sub Folder" / "Deep File.txt"),
              original("My Documents/Sub Folder/Deep File.txt"));

    // One run has to bring back the directory and also the file inside it, though the argument
    // names only the parent.
    const ProcessResult restored = unquenz({"A:\\My Documents", "/ALL"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out;
    EXPECT_NE(restored.out.find("SUBFOL~1 recovered."), std::string::npos) << restored.out;
    EXPECT_NE(restored.out.find("DEEPFI~1.TXT recovered."), std::string::npos) << restored.out;
    recovery_check::expectClean(image);
    expectBack("A:/My Documents/Sub Folder/Deep File.txt", "My Documents/Sub Folder/Deep File.txt");
}

}  // namespace
