// SPDX-License-Identifier: MIT
// unquenz against real images: what it says of each erased file, and that
// what it brings back, in place or into a host folder, is the file's
// original bytes, with the volume consistent afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ondisk/bytes.h"
#include "tests/support/recovery_check.h"
#include "tests/support/fat_image.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::ProcessResult;

std::string bytesOf(char seed, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 511);
    return s;
}

// A 1.44 MB diskette (512-byte clusters) in drive A:, with the tools on PATH.
class Unquenz : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = env_.makeImage("a.img", {"-F", "12"}, 1440);
        env_.addDrive('A', image_);
        env_.setCurrentDirectory("A:/");
    }

    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = "") {
        std::vector<std::string> argv{vorn_test::programPath(program).string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return env_.run(argv, input,
                        {"PATH=" + vorn_test::programPath("command.com").parent_path().string() + ":/usr/bin:/bin"});
    }

    // Files A to D in the root, then B and D removed and FRAG.TXT written
    // larger than B into DOCS, so that it fills B's gap and goes on after C:
    // a fragmented file. SMALL.TXT follows it.
    void fillFragmented() {
        env_.makeDirectory("A:/DOCS");
        for (char c : {'A', 'B', 'C', 'D'}) env_.putFile(std::string("A:/") + c + ".TXT", bytesOf(c, 1500));
        ASSERT_EQ(env_.run({"mdel", "A:/B.TXT", "A:/D.TXT"}).exitCode, 0);
        backdateErased();
        env_.putFile("A:/DOCS/FRAG.TXT", bytesOf('E', 4000));
        env_.putFile("A:/DOCS/SMALL.TXT", bytesOf('S', 100));
    }

    // Dates every erased entry of the root a year before the files written
    // since: what took their clusters was written later, as on a drive in
    // use (a test writes everything within a second or two).
    void backdateErased() {
        std::vector<std::uint8_t> bytes = vorn_test::readBytes(image_);
        const recovery_check::FatImage image(bytes);
        for (const recovery_check::Entry& e : image.directory(0, ""))
            if (e.bytes[0] == 0xE5)
                dos::store16(bytes.data() + e.offset + 24,
                             static_cast<std::uint16_t>(dos::load16(e.bytes.data() + 24) - (1 << 9)));
        vorn_test::writeBytes(image_, bytes);
    }

    // The table quenz would leave: a copy of the FAT as it is now.
    void recordWholeFat() {
        const std::vector<std::uint8_t> image = vorn_test::readBytes(image_);
        const vorn_test::fat_image::Layout l = vorn_test::fat_image::layoutOf(image);
        const auto fatStart = static_cast<std::ptrdiff_t>(l.fatOffset());
        const std::uint32_t fatBytes = l.fatBytes();
        env_.putFile("A:/VORNFILE.TAB", std::string(image.begin() + fatStart, image.begin() + fatStart + fatBytes));
        env_.setAttributes("A:/VORNFILE.TAB", "+r");
    }

    void erase(const std::string& argument) {
        const ProcessResult r = run("command.com", {"/c", "erase " + argument}, "y");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    void expectClean() {
        const ProcessResult check = vorn_test::fsck(image_);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }

    vorn_test::TestEnvironment env_;
    fs::path image_;
};

TEST_F(Unquenz, FragmentedFileComesBackByTheTableInPlaceAndAsACopy) {
    fillFragmented();
    recordWholeFat();
    erase("A:\\DOCS\\*.TXT");
    const std::vector<std::uint8_t> erased = vorn_test::readBytes(image_);

    ProcessResult listed = run("unquenz", {"A:\\DOCS\\*.TXT", "/LIST"});
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    EXPECT_NE(listed.out.find("?RAG.TXT           4000"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("guess"), std::string::npos) << "every file was recorded:\n" << listed.out;
    EXPECT_EQ(vorn_test::readBytes(image_), erased) << "/LIST changed the image";

    fs::create_directory(env_.path("out"));
    ProcessResult copied = run("unquenz", {"A:\\DOCS\\FRAG.TXT", "/ALL", "/TO:" + env_.path("out").string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out;
    const std::string original = bytesOf('E', 4000);
    EXPECT_EQ(vorn_test::readBytes(env_.path("out/#RAG.TXT")),
              std::vector<std::uint8_t>(original.begin(), original.end()));
    EXPECT_EQ(vorn_test::readBytes(image_), erased) << "/TO: changed the image";

    ProcessResult restored = run("unquenz", {"A:\\DOCS", "/ALL"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out;
    EXPECT_EQ(env_.readFile("A:/DOCS/#RAG.TXT"), bytesOf('E', 4000));
    EXPECT_EQ(env_.readFile("A:/DOCS/#MALL.TXT"), bytesOf('S', 100));
    expectClean();
}

TEST_F(Unquenz, WithoutATableContiguousFilesAreGuessesAndReusedClustersAreLost) {
    env_.makeDirectory("A:/SUB");
    env_.putFile("A:/ONE.TXT", bytesOf('1', 1200));
    env_.putFile("A:/TWO.TXT", bytesOf('2', 700));
    erase("A:\\ONE.TXT");
    erase("A:\\TWO.TXT");
    env_.putFile("A:/SUB/NEW.TXT", bytesOf('N', 300));  // takes ONE's first cluster

    ProcessResult listed = run("unquenz", {"/LIST"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("?NE.TXT            1200"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("not recoverable: cluster "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("?WO.TXT             700"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("recoverable only by a guess"), std::string::npos) << listed.out;

    // Answering Y and T brings TWO.TXT back (a guess is asked about by
    // input that is no terminal only with /GUESS); ONE.TXT cannot be, so the run
    // did not do everything asked for.
    ProcessResult asked = run("unquenz", {"A:?WO.TXT", "/GUESS"}, "yT");
    EXPECT_EQ(asked.exitCode, 0) << asked.out;
    EXPECT_EQ(env_.readFile("A:/TWO.TXT"), bytesOf('2', 700));
    ProcessResult all = run("unquenz", {"/ALL"});
    EXPECT_EQ(all.exitCode, 1) << all.out;
    EXPECT_FALSE(env_.exists("A:/#NE.TXT"));
    expectClean();
}

TEST_F(Unquenz, ARecoveredNameNeverReplacesALiveOne) {
    // mtools puts a new entry into the first free slot: FILL.TXT's, so that
    // the erased X.TXT's entry stays.
    env_.putFile("A:/FILL.TXT", "f");
    env_.putFile("A:/X.TXT", bytesOf('x', 600));
    erase("A:\\X.TXT");
    erase("A:\\FILL.TXT");
    env_.putFile("A:/X.TXT", bytesOf('y', 100));
    const std::vector<std::uint8_t> before = vorn_test::readBytes(image_);

    // The taken first character is asked again; the end of input then
    // leaves the drive as it was. (The guess is asked about through a
    // pipe only with /GUESS.)
    ProcessResult asked = run("unquenz", {"A:X.TXT", "/GUESS"}, "yX");
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_NE(asked.out.find("A file named X.TXT is already in this directory.\nFirst character of the name: "),
              std::string::npos)
        << asked.out;
    EXPECT_EQ(vorn_test::readBytes(image_), before);
    // Ctrl-C at the question ends the run with nothing changed.
    ProcessResult interrupted = run("unquenz", {"A:X.TXT", "/GUESS"}, "y\x03");
    EXPECT_EQ(interrupted.exitCode, 1);
    EXPECT_NE(interrupted.out.find("First character of the name: ^C\n"), std::string::npos) << interrupted.out;
    EXPECT_EQ(vorn_test::readBytes(image_), before);
    ProcessResult again = run("unquenz", {"A:X.TXT", "/GUESS"}, "yXQ");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(env_.readFile("A:/Q.TXT"), bytesOf('x', 600));
    EXPECT_EQ(env_.readFile("A:/X.TXT"), bytesOf('y', 100));
    expectClean();

    // Two erased files that differ only in their lost first character get
    // distinct names in a host folder, never one over the other.
    env_.putFile("A:/AB.TXT", bytesOf('a', 10));
    env_.putFile("A:/BB.TXT", bytesOf('b', 20));
    erase("A:?B.TXT");
    fs::create_directory(env_.path("host"));
    ProcessResult copied = run("unquenz", {"A:?B.TXT", "/ALL", "/TO:" + env_.path("host").string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out;
    EXPECT_NE(copied.out.find("#B.TXT is already in"), std::string::npos) << copied.out;
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(env_.path("host"))) {
        const std::vector<std::uint8_t> b = vorn_test::readBytes(entry.path());
        contents.emplace_back(b.begin(), b.end());
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{bytesOf('a', 10), bytesOf('b', 20)}));
}

// A leading ~ in the folder of /TO: is the home directory (the test's own
// folder), as the shell would have made it: "~/x" and "~" alone.
TEST_F(Unquenz, AFolderUnderTheHomeDirectoryIsNamedWithATilde) {
    env_.putFile("A:/HOMED.TXT", bytesOf('h', 300));
    erase("A:\\HOMED.TXT");
    fs::create_directory(env_.path("copies"));
    ProcessResult copied = run("unquenz", {"A:HOMED.TXT", "/ALL", "/TO:~/copies"});
    EXPECT_EQ(copied.exitCode, 0) << copied.out;
    const std::string original = bytesOf('h', 300);
    const std::vector<std::uint8_t> bytes(original.begin(), original.end());
    EXPECT_EQ(vorn_test::readBytes(env_.path("copies/#OMED.TXT")), bytes);
    ProcessResult home = run("unquenz", {"A:HOMED.TXT", "/ALL", "/TO:~"});
    EXPECT_EQ(home.exitCode, 0) << home.out;
    EXPECT_EQ(vorn_test::readBytes(env_.path("#OMED.TXT")), bytes);
    ProcessResult missing = run("unquenz", {"A:HOMED.TXT", "/ALL", "/TO:~/nowhere"});
    EXPECT_EQ(missing.out, "Folder not found - " + env_.path("nowhere").string() + "\n");
}

TEST_F(Unquenz, ATableChainThatNoLongerFitsIsNotTrusted) {
    // The table is taken while LONG.TXT still has three clusters; the file
    // is then rewritten with two, erased, and the table's chain for its
    // start cluster now gives one cluster too many.
    env_.putFile("A:/LONG.TXT", bytesOf('L', 1500));
    recordWholeFat();
    env_.putFile("A:/LONG.TXT", bytesOf('S', 900));
    erase("A:\\LONG.TXT");
    ProcessResult listed = run("unquenz", {"A:LONG.TXT", "/LIST"});
    EXPECT_NE(listed.out.find("only by a guess"), std::string::npos) << listed.out;
}

TEST_F(Unquenz, CommandLineErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"/X"}, "Invalid switch - /X\n"},
        {{"A.TXT", "B.TXT"}, "Too many parameters - B.TXT\n"},
        {{"Q:X.TXT"}, "Invalid drive specification\n"},
        {{"1:X.TXT"}, "Invalid drive specification\n"},
        {{"A:\\NOWHERE\\X.TXT"}, "Path not found\n"},
        {{"A:NOTHING.TXT"}, "No erased files found.\n"},
        {{"A:/X"}, "Invalid switch - /X\n"},
        {{"A:\\*.*/LIST/ALL"}, "/LIST changes nothing and recovers nothing: it cannot go with /ALL\n"},
        {{"/LIST", "/TO:" + env_.path("host").string()},
         "/LIST changes nothing and copies nothing: it cannot go with /TO:\n"},
        {{"/ALL", "/TO:" + env_.path("nowhere").string()},
         "Folder not found - " + env_.path("nowhere").string() + "\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run("unquenz", c.arguments);
        EXPECT_EQ(r.out, c.output) << c.arguments[0];
        EXPECT_EQ(r.exitCode, 1) << c.arguments[0];
    }
    ProcessResult help = run("unquenz", {"/?"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("\nVorn Erase UNQUENZ Version 1.60\n", 0), 0u);
}

}  // namespace
