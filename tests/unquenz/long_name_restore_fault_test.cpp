// SPDX-License-Identifier: MIT
// Restoring a long-named file in place under a failing write: the chain
// goes into the FAT first, then the long-name entries get their ordinals
// back, then the short entry its first character. Whichever write fails, the
// volume holds at worst lost clusters or a long name without its entry,
// which fsck.fat repairs without touching any other file; a restore that
// went through brings the file back whole, with its long name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "ondisk/long_name.h"
#include "dos/dos_state.h"
#include "dos/services.h"
#include "tests/support/recovery_check.h"
#include "tests/support/in_process_run.h"
#include "tests/support/test_environment.h"
#include "unquenz/recovery_run.h"
#include "unquenz/recovery_state.h"

namespace {

namespace fs = std::filesystem;
using dos::FaultDevice;
using recovery_check::FatImage;
using recovery_check::Filler;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    std::string out;
    bool fired = false;
};

Outcome unquenzWith(const fs::path& image, std::uint64_t failingWrite, FaultDevice::Fault fault) {
    Outcome run;
    EXPECT_EQ(dos::startDos(), std::nullopt);
    std::string error;
    std::unique_ptr<dos::ImageDevice> inner = dos::ImageDevice::open(image.string(), error);
    EXPECT_TRUE(inner) << error;
    if (!inner) return run;
    auto device = std::make_unique<FaultDevice>(std::move(inner));
    FaultDevice& served = *device;
    served.injectAt(FaultDevice::Operation::write, failingWrite, fault);
    dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::move(device));
    auto state = std::make_unique<unquenz::RecoveryState>();
    vorn_test::StdoutCapture out;
    unquenz::runUnquenz(*state, {"A:\\My Documents\\Annual Report 2024.txt", "/ALL"});
    run.out = out.take();
    run.fired = served.fired();
    dos::startDos();  // lets go of the device
    return run;
}

// The live long names of a directory, by their 8.3 names.
std::map<std::string, std::string> liveLongNames(const FatImage& image, std::uint32_t cluster) {
    Bytes d;
    for (const recovery_check::Entry& e : image.directory(cluster, ""))
        d.insert(d.end(), e.bytes.begin(), e.bytes.end());
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < d.size() / 32; ++i)
        if (d[i * 32] != 0xE5)
            if (const std::optional<dos::LongName> n = dos::longNameOf(d, i))
                out[recovery_check::nameText(d.data() + i * 32)] = n->text;
    return out;
}

TEST(LongNameRestoreFaults, EveryFailedWriteLeavesWhatFsckRepairsHarmlessly) {
    vorn_test::TestEnvironment env;
    ::unsetenv("MTOOLS_NO_VFAT");  // put back by env
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    filler.tool({"mmd", "A:/My Documents"});
    // ".", "..", 13 files: the long name's two entries straddle the end of
    // the directory's first cluster (one sector), the short entry follows
    // in the second. Five writes restore it: two FAT copies, the two long-
    // name sectors, the short entry's.
    std::vector<std::pair<std::string, std::size_t>> files;
    for (int i = 0; i < 13; ++i) files.emplace_back("F" + std::to_string(i) + ".TXT", 300);
    files.emplace_back("Annual Report 2024.txt", 2600);
    files.emplace_back("Other Long Name.txt", 700);
    filler.put("A:/My Documents", files);
    const Bytes annual = filler.contents().at("My Documents/Annual Report 2024.txt");
    const vorn_test::ProcessResult erased = recovery_check::runQuenz(env, {"A:\\My Documents\\Annual Report 2024.txt"});
    ASSERT_EQ(erased.exitCode, 0) << erased.out;
    const Bytes erasedImage = vorn_test::readBytes(image);

    std::uint32_t docs = 0;
    for (const recovery_check::Entry& e : FatImage(erasedImage).directory(0, ""))
        if (e.path == "MYDOCU~1") docs = e.start();
    ASSERT_NE(docs, 0u);
    {
        const FatImage before(erasedImage);
        const auto entries = before.directory(docs, "");
        ASSERT_GE(entries.size(), 18u);
        ASSERT_EQ(entries[17].bytes[0], 0xE5);
        ASSERT_EQ(std::string(entries[17].bytes.begin() + 1, entries[17].bytes.begin() + 11), "NNUAL~1TXT");
    }

    for (FaultDevice::Fault fault : {FaultDevice::Fault::fail, FaultDevice::Fault::shorten}) {
        bool reachedTheEnd = false;
        for (std::uint64_t n = 1; n < 40 && !reachedTheEnd; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) +
                         (fault == FaultDevice::Fault::fail ? " fails" : " falls short"));
            vorn_test::writeBytes(image, erasedImage);
            const Outcome run = unquenzWith(image, n, fault);
            reachedTheEnd = !run.fired;
            // What fsck finds is repaired on a copy; then the volume is
            // clean and every other file is as it was.
            const fs::path repaired = env.path("repaired.img");
            vorn_test::writeBytes(repaired, vorn_test::readBytes(image));
            vorn_test::runProcess({"fsck.fat", "-a", repaired.string()});
            EXPECT_EQ(vorn_test::fsck(repaired).exitCode, 0) << run.out;
            const FatImage after(vorn_test::readBytes(repaired));
            const FatImage before(erasedImage);
            for (const recovery_check::Entry& f : before.files()) {
                const std::optional<recovery_check::Entry> now = after.file(f.path);
                ASSERT_TRUE(now) << f.path << " is gone\n" << run.out;
                EXPECT_TRUE(after.contentOf(*now) == before.contentOf(f)) << f.path;
            }
            const std::map<std::string, std::string> names = liveLongNames(after, docs);
            EXPECT_EQ(names.at("OTHERL~1.TXT"), "Other Long Name.txt");
            // The file itself is back whole, with its long name, or not at all.
            if (const std::optional<recovery_check::Entry> back = after.file("MYDOCU~1/ANNUAL~1.TXT")) {
                EXPECT_TRUE(after.contentOf(*back) == annual) << run.out;
                if (!run.fired) {
                    ASSERT_TRUE(names.count("ANNUAL~1.TXT")) << run.out;
                    EXPECT_EQ(names.at("ANNUAL~1.TXT"), "Annual Report 2024.txt");
                    EXPECT_EQ(vorn_test::fsck(image).exitCode, 0) << "unrepaired\n" << run.out;
                }
            } else {
                EXPECT_TRUE(run.fired) << run.out;
                EXPECT_EQ(names.count("ANNUAL~1.TXT"), 0u);
            }
        }
        EXPECT_TRUE(reachedTheEnd) << "more writes than expected";
    }
}

}  // namespace
