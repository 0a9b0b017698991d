// SPDX-License-Identifier: MIT
// Proves the shared fixture works against the real tools: an image from
// mkfs.fat, filled and read back through mtools, checked by fsck.fat, and the
// process environment put back afterwards.
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs one TestEnvironment through a single scenario whose steps build on each other: the changed
// variables, child processes, then a floppy image that is written, listed, read back and checked.
// Later expectations rest on earlier writes, such as X.TXT holding "second", so steps cannot be
// moved freely. The fixture lives in an inner block; its destructor runs at the closing brace, and
// only then are the folder and the watched variables compared with their expected end state. The
// lookup helper returns a copy and keeps an unset variable (nullopt) apart from an empty one.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

TEST(TestSupport, FixtureRoundTripsThroughRealFatTools) {
    const char* watched[] = {"HOME", "MTOOLSRC", "MCWD", "MTOOLS_NO_VFAT", "COMSPEC", "LC_ALL", "MTOOLS_LOWER_CASE"};
    // Two settings the fixture must hide from the tools while it is alive.
    const std::optional<std::string> originalComspec = environmentValue("COMSPEC");
    // Read before the planting below, so the end of the test can put back what the process started
    // with.
    const std::optional<std::string> originalLowerCase = environmentValue("MTOOLS_LOWER_CASE");
    ::setenv("COMSPEC", "C:\\COMMAND.COM", 1);
    ::setenv("MTOOLS_LOWER_CASE", "1", 1);
    std::vector<std::optional<std::string>> before;
    // Taken after the planting, so before[i] holds the planted value for COMSPEC and
    // MTOOLS_LOWER_CASE: the fixture has to bring values back, not just leave names unset. The
    // index pairs it with watched[i].
    for (const char* name : watched) before.push_back(environmentValue(name));

    std::filesystem::path folder;
    {
        vorn_test::TestEnvironment env;
        folder = env.dir();
        ASSERT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(environmentValue("HOME"), folder.string());
        EXPECT_EQ(environmentValue("MTOOLSRC"), env.path("mtoolsrc").string());
        EXPECT_EQ(environmentValue("MCWD"), env.path("mcwd").string());
        EXPECT_EQ(environmentValue("MTOOLS_NO_VFAT"), "1");
        EXPECT_EQ(environmentValue("COMSPEC"), std::nullopt);
        EXPECT_EQ(environmentValue("MTOOLS_LOWER_CASE"), std::nullopt);

        // runProcess: stdin, separate streams, exit status, environment edits,
        // output far larger than a pipe buffer, death by signal, unknown program.
        vorn_test::ProcessResult echoed = env.run({"cat"}, std::string("in\0put", 6));
        EXPECT_EQ(echoed.exitCode, 0);
        // The explicit length keeps the NUL: 2 + 1 + 3 = 6 bytes. Without it the string would end
        // at "in".
        EXPECT_EQ(echoed.out, std::string("in\0put", 6));
        vorn_test::ProcessResult both = env.run({"sh", "-c", "echo out; echo err >&2; exit 3"});
        EXPECT_EQ(both.exitCode, 3);
        EXPECT_EQ(both.out, "out\n");
        EXPECT_EQ(both.err, "err\n");
        // ${NAME-unset} prints "unset" only for a variable that is absent, not for an empty one,
        // so this proves a real removal. The value x=y shows that only the first '=' separates
        // name and value.
        vorn_test::ProcessResult edited = env.run({"sh", "-c", "echo \"${VORN_A-unset} ${MTOOLS_NO_VFAT-unset}\""}, "",
                                                  {"VORN_A=x=y", "-MTOOLS_NO_VFAT"});
        EXPECT_EQ(edited.out, "x=y unset\n");
        vorn_test::ProcessResult big = env.run({"head", "-c", "5000000", "/dev/zero"});
        EXPECT_EQ(big.exitCode, 0);
        EXPECT_EQ(big.out.size(), 5000000u);
        // The shell kills itself, so there is no exit status to pass on; SIGTERM is 15, giving
        // 143.
        EXPECT_EQ(env.run({"sh", "-c", "kill -TERM $$"}).exitCode, 128 + 15);
        EXPECT_EQ(env.run({"no-such-program-vorn"}).exitCode, 127);

        std::filesystem::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
        EXPECT_EQ(std::filesystem::file_size(image), 1440u * 1024u);
        env.addDrive('a', image);
        env.makeDirectory("A:/DOCS");
        // 10 bytes up to the line feed, the NUL, "binary", two control or high bytes and " end"
        // make 23. Any text conversion on the way would change them.
        const std::string content("line one\r\n\0binary\xff\x01 end", 23);
        env.putFile("A:/DOCS/X.TXT", content);
        EXPECT_EQ(env.readFile("A:/DOCS/X.TXT"), content);
        EXPECT_EQ(env.readFile("A:\\DOCS\\X.TXT"), content);
        env.putFile("A:/DOCS/X.TXT", "second");  // overwrites without asking
        EXPECT_EQ(env.readFile("A:/DOCS/X.TXT"), "second");

        EXPECT_EQ(env.list("A:/DOCS"), std::vector<std::string>{"X.TXT"});
        env.putFile("A:/HID", "h");
        env.setAttributes("A:/HID", "+h +s");
        EXPECT_EQ(env.list("A:/"), (std::vector<std::string>{"DOCS", "HID"}));

        // The whole tree in one listing; several files in one read, namesakes
        // in other directories and a hidden file among them.
        env.putFile("A:/X.TXT", "root x");
        const std::map<std::string, std::vector<std::string>> tree = env.listTree('a');
        EXPECT_EQ(tree, (std::map<std::string, std::vector<std::string>>{{"A:/", {"DOCS", "HID", "X.TXT"}},
                                                                         {"A:/DOCS", {"X.TXT"}}}));
        // The two X.TXT cannot share one target folder, so this needs a second round of copying.
        // The keys stay as given, backslash included.
        EXPECT_EQ(env.readFiles({"A:/DOCS/X.TXT", "A:\\X.TXT", "A:/HID"}),
                  (std::map<std::string, std::string>{
                      {"A:/DOCS/X.TXT", "second"}, {"A:\\X.TXT", "root x"}, {"A:/HID", "h"}}));

        EXPECT_TRUE(env.exists("A:/DOCS/X.TXT"));
        EXPECT_TRUE(env.exists("A:/DOCS"));
        EXPECT_TRUE(env.exists("A:/HID"));
        EXPECT_FALSE(env.exists("A:/DOCS/Y.TXT"));
        EXPECT_FALSE(env.exists("A:/NOPE/X.TXT"));

        // "A:X.TXT" has no slash after the colon, so it is relative to this directory; the root's
        // namesake would give "root x".
        env.setCurrentDirectory("A:/DOCS");
        EXPECT_EQ(env.run({"mtype", "A:X.TXT"}).out, "second");

        vorn_test::ProcessResult check = vorn_test::fsck(image);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

        std::vector<std::uint8_t> raw = vorn_test::readBytes(image);
        // An assertion that stops here, as the two index accesses below need at least 512 bytes.
        // They check the boot sector signature.
        ASSERT_EQ(raw.size(), 1440u * 1024u);
        EXPECT_EQ(raw[510], 0x55);
        EXPECT_EQ(raw[511], 0xAA);
        vorn_test::writeBytes(env.path("copy.img"), raw);
        EXPECT_EQ(vorn_test::readBytes(env.path("copy.img")), raw);
    }

    const char* keep = std::getenv("VORN_KEEP_TEST_DIRS");
    // The same test as in the destructor: an empty value counts as not set, and the folder must be
    // gone.
    if (keep == nullptr || *keep == '\0') {
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(environmentValue(watched[i]), before[i]) << watched[i];
    auto putBack = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    putBack("COMSPEC", originalComspec);
    putBack("MTOOLS_LOWER_CASE", originalLowerCase);
}
