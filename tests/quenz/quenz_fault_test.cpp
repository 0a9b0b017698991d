// SPDX-License-Identifier: MIT
// The promise under single faults: a quenz run is repeated with every read,
// every write and every lock of the drive made to fail in turn (and every
// read and write made to fall short, and every write made to fill the disk
// up). After each run, either it ended before the erase - nothing deleted,
// a non-zero exit code, the table exactly as before (or, on a drive that had
// none, none or an empty whole one) - or it completed and every file ERASE
// deleted has its whole chain in the table. fsck.fat finds nothing wrong
// either way.
//
// quenz runs in the test process, so that its drive can be served through a
// FaultDevice; ERASE runs as the real interpreter, on the image itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "dos/dos_state.h"
#include "quenz/run_control.h"
#include "quenz/run_sequence.h"
#include "quenz/run_state.h"
#include "tests/quenz/quenz_in_process.h"
#include "tests/support/recovery_check.h"
#include "tests/support/in_process_run.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using dos::FaultDevice;
using recovery_check::Bytes;
using recovery_check::FatImage;
using recovery_check::Filler;

struct FaultWorld {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    bool earlierTable;
    std::size_t bigFile;  // bytes of DOCS/BIG.TXT: on FAT16 it runs over several table windows
};

void PrintTo(const FaultWorld& w, std::ostream* out) { *out << w.name; }

struct Injection {
    FaultDevice::Operation op;
    std::uint64_t n;
    FaultDevice::Fault fault;
};

const char* opName(FaultDevice::Operation op) {
    switch (op) {
        case FaultDevice::Operation::read: return "read";
        case FaultDevice::Operation::write: return "write";
        case FaultDevice::Operation::lock: return "lock";
        case FaultDevice::Operation::flush: return "flush";
    }
    return "?";
}
const char* faultName(FaultDevice::Fault f) {
    return f == FaultDevice::Fault::fail      ? "fails"
           : f == FaultDevice::Fault::shorten ? "falls short"
                                              : "fills the disk";
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    bool fired = false;
    std::uint64_t counts[4] = {0, 0, 0, 0};
};

using quenz_test::NoInput;

// One quenz run on drive A, served through a FaultDevice over the image.
using Holes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The holes of a sparse image file, as the host file system keeps them.
Holes holesOf(const fs::path& image) {
    Holes holes;
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) return holes;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    for (off_t at = 0; at < end;) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= end) break;
        off_t data = ::lseek(fd, hole, SEEK_DATA);
        if (data < 0) data = end;
        holes.emplace_back(static_cast<std::uint64_t>(hole), static_cast<std::uint64_t>(data));
        at = data;
    }
    ::close(fd);
    return holes;
}

Outcome runQuenzWith(const fs::path& image, const std::vector<std::string>& arguments,
                     const std::optional<Injection>& injection, const Holes& holes = {}) {
    Outcome outcome;
    EXPECT_EQ(dos::startDos(), std::nullopt);
    std::string error;
    std::unique_ptr<dos::ImageDevice> inner = dos::ImageDevice::open(image.string(), error);
    EXPECT_TRUE(inner) << error;
    if (!inner) return outcome;
    auto device = std::make_unique<FaultDevice>(std::move(inner));
    FaultDevice& served = *device;
    if (injection) served.injectAt(injection->op, injection->n, injection->fault);
    served.setHoles(holes);
    dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::move(device));
    // As the program runs: one session of the volume, its lock held from here
    // through the erase, which the interpreter does inside it.
    const bool started = dos::startSession(dos::SessionAccess::changing, arguments);
    auto state = std::make_unique<quenz::RunState>();
    NoInput noInput;
    vorn_test::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    const quenz::RunEnd end = started ? quenz::runQuenz(*state, arguments) : quenz::RunEnd::finished;
    quenz::restoreAndSelect(*state);
    outcome.out = out.take() + ::testing::internal::GetCapturedStderr();
    outcome.exitCode = started ? quenz::exitCode(*state, end) : dos::driveInUseExitCode;
    outcome.fired = served.fired();
    for (int i = 0; i < 4; ++i) outcome.counts[i] = served.count(static_cast<FaultDevice::Operation>(i));
    return outcome;
}

// The 4 KiB blocks in which `image` differs from `base` (as large), each as
// its number and its bytes: all that tells the image from `base`.
std::string differenceFrom(std::span<const std::uint8_t> image, std::span<const std::uint8_t> base) {
    constexpr std::size_t block = 4096;
    std::string out;
    for (std::size_t at = 0; at < image.size(); at += block) {
        const std::size_t n = std::min(block, image.size() - at);
        if (std::memcmp(image.data() + at, base.data() + at, n) == 0) continue;
        out += std::to_string(at) + ":";
        out.append(reinterpret_cast<const char*>(image.data() + at), n);
    }
    return out;
}

bool anythingDeleted(const FatImage& before, const FatImage& after) {
    for (const recovery_check::Entry& f : before.files())
        if (after.bytes()[f.offset] == 0xE5) return true;
    return false;
}

class QuenzUnderFaults : public ::testing::TestWithParam<std::tuple<FaultWorld, FaultDevice::Operation>> {};

TEST_P(QuenzUnderFaults, EveryFaultKeepsThePromise) {
    const auto& [world, op] = GetParam();
    vorn_test::TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", world.mkfs, world.sizeKiB);
    env.addDrive('A', image);
    filler.tool({"mmd", "A:/DOCS"});
    filler.put("A:", {{"OLD.TXT", 2500}, {"KEEP.DAT", 900}});
    filler.put("A:/DOCS", {{"A.TXT", 3000}, {"BIG.TXT", world.bigFile}, {"C.DAT", 1200}});
    filler.makeGaps("A:/PADS", 4, FatImage(image).layout().bytesPerCluster());
    filler.put("A:/DOCS", {{"FRAG.TXT", 4 * FatImage(image).layout().bytesPerCluster()}});
    if (world.earlierTable) {
        const vorn_test::ProcessResult first = recovery_check::runQuenz(env, {"A:\\OLD.TXT"});
        ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    }
    // A disk that fills up refuses what would fill the image's holes.
    const Holes holes = holesOf(image);
    env.setCurrentDirectory("A:/");
    setenv("COMSPEC", vorn_test::programPath("command.com").c_str(), 1);  // put back by the environment's end
    const Bytes pristine = vorn_test::readBytes(image);
    const FatImage before(pristine);
    // Checked once here: a run that leaves the image byte for byte as it
    // was needs no fsck.fat of its own below.
    recovery_check::expectClean(image);
    const std::vector<std::string> arguments{"A:\\DOCS\\*.TXT"};

    // The run without a fault: what every fault is measured against.
    const Outcome reference = runQuenzWith(image, arguments, std::nullopt);
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    const FatImage completed(image);
    ASSERT_EQ(recovery_check::checkPromise(before, completed).erased.size(), 3u) << reference.out;
    const Bytes referenceTable = completed.table();
    const std::uint64_t total = reference.counts[static_cast<int>(op)];
    ASSERT_GT(total, 0u);

    std::vector<FaultDevice::Fault> faults{FaultDevice::Fault::fail};
    if (op == FaultDevice::Operation::read || op == FaultDevice::Operation::write)
        faults.push_back(FaultDevice::Fault::shorten);
    if (op == FaultDevice::Operation::write) faults.push_back(FaultDevice::Fault::fillUp);

    std::size_t stopped = 0;
    // The image as the last run left it; at first as the reference run did.
    std::optional<FatImage> last(image);
    // Images that fsck.fat found clean, by their difference from pristine:
    // many runs that stop at different points leave the same bytes, and
    // those need checking once.
    std::set<std::string> clean;
    for (const FaultDevice::Fault fault : faults) {
        for (std::uint64_t n = 1; n <= total; ++n) {
            SCOPED_TRACE(std::string(opName(op)) + " " + std::to_string(n) + " of " + std::to_string(total) + " " +
                         faultName(fault));
            vorn_test::writeChangedBlocks(image, last->bytes(), pristine);
            const Outcome outcome = runQuenzWith(image, arguments, Injection{op, n, fault}, holes);
            ASSERT_TRUE(outcome.fired);
            last.emplace(image);
            const FatImage& after = *last;
            if (after.bytes().size() != pristine.size()) {
                recovery_check::expectClean(image);
            } else if (std::string difference = differenceFrom(after.bytes(), pristine);
                       !difference.empty() && !clean.count(difference)) {
                const vorn_test::ProcessResult check = vorn_test::fsck(image);
                EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
                if (check.exitCode == 0) clean.insert(std::move(difference));
            }
            // A drive the run called unusable stays so: the run does not
            // then do its work after all.
            if (outcome.out.find("cannot be used") != std::string::npos) {
                EXPECT_NE(outcome.exitCode, 0) << outcome.out;
            }
            // The root has free entries: a failed creation never blames it.
            EXPECT_EQ(outcome.out.find("REASON:"), std::string::npos) << outcome.out;
            if (anythingDeleted(before, after)) {
                // The run completed: every deleted file's chain is recorded.
                recovery_check::checkPromise(before, after);
                continue;
            }
            ++stopped;
            EXPECT_NE(outcome.exitCode, 0) << outcome.out;
            const std::optional<recovery_check::Entry> table = after.file("VORNFILE.TAB");
            if (world.earlierTable) {
                ASSERT_TRUE(table.has_value()) << outcome.out;
                const Bytes now = after.table();
                if (fault == FaultDevice::Fault::fillUp) {
                    // A full disk may refuse the writes that would put the
                    // table back: each byte is what it was or what the run
                    // was recording, so no earlier chain is lost.
                    ASSERT_EQ(now.size(), before.table().size()) << outcome.out;
                    for (std::size_t i = 0; i < now.size(); ++i)
                        ASSERT_TRUE(now[i] == before.table()[i] || now[i] == referenceTable[i]) << "byte " << i << "\n"
                                                                                                << outcome.out;
                } else {
                    EXPECT_TRUE(now == before.table()) << "the table changed\n" << outcome.out;
                    EXPECT_EQ(table->attributes(), 0x01) << outcome.out;
                }
            } else if (table && fault == FaultDevice::Fault::fillUp &&
                       outcome.out.find("The partly built Vorn File Table could not be removed.\n") !=
                           std::string::npos) {
                // A disk that takes no more writes cannot have the partly
                // built file removed again; the run says so (and a later
                // run refuses the table by its size).
            } else if (table) {
                // Whole or absent: a table left behind has its full size and
                // holds nothing but what the run was recording.
                const Bytes now = after.table();
                ASSERT_EQ(now.size(), after.layout().tableSize()) << outcome.out;
                for (std::size_t i = 0; i < now.size(); ++i)
                    ASSERT_TRUE(now[i] == 0 || now[i] == referenceTable[i]) << "byte " << i << "\n" << outcome.out;
            }
        }
    }
    // Most faults stop the run; a fault that only hits what the run no
    // longer needs may let it complete.
    EXPECT_GT(stopped, 0u);
}

const FaultWorld fat12{"Fat12", {"-F", "12"}, 1440, true, 9000};
const FaultWorld fat16{"Fat16", {"-F", "16", "-s", "1"}, 4096, true, 1400 * 1024};
const FaultWorld fat12NoTable{"Fat12NoTable", {"-F", "12"}, 1440, false, 9000};
const FaultWorld fat16NoTable{"Fat16NoTable", {"-F", "16", "-s", "1"}, 4096, false, 1400 * 1024};
// 70,000 clusters; the big file runs over several table windows.
const FaultWorld fat32{"Fat32", {"-F", "32", "-s", "1"}, 36000, true, 1400 * 1024};
const FaultWorld fat32NoTable{"Fat32NoTable", {"-F", "32", "-s", "1"}, 36000, false, 1400 * 1024};

INSTANTIATE_TEST_SUITE_P(
    Worlds, QuenzUnderFaults,
    ::testing::Combine(::testing::Values(fat12, fat16, fat12NoTable, fat16NoTable, fat32, fat32NoTable),
                       ::testing::Values(FaultDevice::Operation::read, FaultDevice::Operation::write,
                                         FaultDevice::Operation::lock, FaultDevice::Operation::flush)),
    [](const ::testing::TestParamInfo<std::tuple<FaultWorld, FaultDevice::Operation>>& row) {
        return std::string(std::get<0>(row.param).name) + "_" + opName(std::get<1>(row.param));
    });

// A write never grows the image: cut short by another program, it stays as
// short as it is, and the write fails.
TEST(ImageDeviceWrites, NeverGrowTheImage) {
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    std::string error;
    std::unique_ptr<dos::ImageDevice> device = dos::ImageDevice::open(image.string(), error);
    ASSERT_TRUE(device) << error;
    const std::vector<std::uint8_t> bytes(512, 0xAB);
    EXPECT_TRUE(device->write(100 * 512, bytes));
    EXPECT_FALSE(device->write(device->size() - 256, bytes)) << "past the end of the volume";
    fs::resize_file(image, 200 * 512);
    EXPECT_FALSE(device->write(300 * 512, bytes));
    EXPECT_FALSE(device->write(199 * 512 + 256, bytes)) << "across the new end";
    EXPECT_EQ(fs::file_size(image), 200u * 512);
    EXPECT_TRUE(device->write(199 * 512, bytes));
    EXPECT_EQ(fs::file_size(image), 200u * 512);
}

// Under a lock the size is the one the file had when the lock was taken: cut
// short before, it is not grown back either.
TEST(ImageDeviceWrites, NeverGrowTheImageCutShortBeforeTheLock) {
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    std::string error;
    std::unique_ptr<dos::ImageDevice> device = dos::ImageDevice::open(image.string(), error);
    ASSERT_TRUE(device) << error;
    const std::vector<std::uint8_t> bytes(512, 0xAB);
    fs::resize_file(image, 200 * 512);
    ASSERT_TRUE(device->lock(true));
    EXPECT_FALSE(device->write(300 * 512, bytes));
    EXPECT_FALSE(device->write(199 * 512 + 256, bytes)) << "across the end the lock found";
    EXPECT_TRUE(device->write(199 * 512, bytes));
    device->unlock();
    EXPECT_EQ(fs::file_size(image), 200u * 512);
}

}  // namespace
