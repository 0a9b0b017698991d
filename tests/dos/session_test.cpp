// SPDX-License-Identifier: MIT
// A program run is one session of the volume: eight quenz runs at once on
// one image, a run that cannot have its lock, a run killed at every write it
// makes, and the directory index and buffers the session works with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <random>
#include <regex>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "ondisk/directory_entry.h"
#include "dos/advice.h"
#include "dos/dos_state.h"
#include "dos/services.h"
#include "volume/volume.h"
#include "tests/support/recovery_check.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::Entry;
using recovery_check::FatImage;
using vorn_test::ProcessResult;
using vorn_test::TestEnvironment;

const std::string inUseMessage = "Drive C: is in use by another program; nothing was done.\n";

std::string comspec() { return "COMSPEC=" + vorn_test::programPath("command.com").string(); }

// Another program's lock on an image, held until release or destruction.
class ImageLock {
public:
    ImageLock(const fs::path& image, int kind) : fd_(::open(image.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, kind), 0);
    }
    ~ImageLock() { release(); }
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The deleted entries of the directory `name` of the root.
std::vector<Entry> deletedIn(const FatImage& image, const std::string& name) {
    for (const Entry& d : image.directory(0, ""))
        if (d.path == name && d.isDirectory()) {
            std::vector<Entry> out;
            for (const Entry& e : image.directory(d.start(), name + "/"))
                if (e.bytes[0] == 0xE5) out.push_back(e);
            return out;
        }
    ADD_FAILURE() << "no directory " << name;
    return {};
}

// ---- Eight quenz runs at once ---------------------------------------------------

class ConcurrentQuenz : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentQuenz, EveryErasedChainIsInTheTable) {
    const bool tableFirst = GetParam();
    constexpr int runs = 8;
    const std::vector<std::pair<std::string, std::size_t>> files{{"FA.TXT", 100},  {"FB.TXT", 2500}, {"FC.TXT", 5000},
                                                                 {"FD.TXT", 9000}, {"FE.TXT", 1},    {"FF.TXT", 12000}};
    TestEnvironment env;
    const fs::path image = vorn_test::sharedImages(env, "concurrent-quenz", {{"c.img", 'C', {"-F", "16"}, 16384}},
                                                   [&](TestEnvironment& maker) {
                                                       recovery_check::Filler fill(maker);
                                                       for (int d = 1; d <= runs; ++d) {
                                                           const std::string dir = "D" + std::to_string(d);
                                                           maker.makeDirectory("C:/" + dir);
                                                           fill.put("C:/" + dir, files);
                                                       }
                                                   })
                               .front();
    env.addDrive('C', image);
    env.setCurrentDirectory("C:/");
    if (tableFirst) {
        env.putFile("C:/SEED.TXT", "seed");
        const ProcessResult seed = recovery_check::runQuenz(env, {"C:\\SEED.TXT"});
        ASSERT_EQ(seed.exitCode, 0) << seed.out << seed.err;
        ASSERT_FALSE(FatImage(image).table().empty());
    }

    std::vector<std::future<ProcessResult>> started;
    for (int d = 1; d <= runs; ++d)
        started.push_back(std::async(std::launch::async, [d] {
            return vorn_test::runProcess(
                {vorn_test::programPath("quenz").string(), "C:\\D" + std::to_string(d) + "\\*.*"}, "Y\n",
                {comspec(), "VORN_LOCK_WAIT=300"});
        }));
    for (int d = 1; d <= runs; ++d) {
        const ProcessResult r = started[d - 1].get();
        SCOPED_TRACE("run " + std::to_string(d));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Invalid VORN FILE TABLE size"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("in use"), std::string::npos) << r.out;
    }

    const FatImage after(image);
    const Bytes table = after.table();
    ASSERT_EQ(table.size(), after.layout().tableSize());
    for (const Entry& e : after.files()) EXPECT_NE(e.path[0], 'D') << e.path << " was not erased";
    for (int d = 1; d <= runs; ++d) {
        const std::string dir = "D" + std::to_string(d);
        const std::vector<Entry> erased = deletedIn(after, dir);
        EXPECT_EQ(erased.size(), 6u) << dir;
        for (const Entry& e : erased) {
            // The first letter went with the erase; the rest names the file.
            const std::string original = dir + "/F" + e.path.substr(dir.size() + 2);
            SCOPED_TRACE(original);
            const std::optional<Bytes> restored = recovery_check::restoreFromTable(after, table, e);
            ASSERT_TRUE(restored.has_value());
            const auto size = std::find_if(files.begin(), files.end(),
                                           [&](const auto& f) { return f.first == original.substr(dir.size() + 1); });
            ASSERT_NE(size, files.end());
            EXPECT_TRUE(*restored == recovery_check::contentFor(original, size->second))
                << "the table does not hold its chain";
        }
    }
    recovery_check::expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(Tables, ConcurrentQuenz, ::testing::Values(true, false), [](const auto& testCase) {
    return std::string(testCase.param ? "TableThere" : "NoTableYet");
});

// ---- A drive in use --------------------------------------------------------------

struct InUseCase {
    const char* title;
    std::vector<std::string> argv;  // program name first
    int held;                       // the other program's lock: LOCK_SH or LOCK_EX
    bool inUse;                     // whether the run must give up
    // VORN_LOCK_WAIT for the run: 0 (one try) for most cases; one case waits
    // out a whole second, so that a wait that runs out is seen to end too.
    const char* lockWait = "0";
};

class DriveInUse : public ::testing::TestWithParam<InUseCase> {};

TEST_P(DriveInUse, TheRunEndsWithoutDoingAnything) {
    const InUseCase& c = GetParam();
    TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImages(env, "drive-in-use", {{"c.img", 'C', {"-F", "16"}, 16384}}, [](TestEnvironment& maker) {
            maker.setCurrentDirectory("C:/");
            maker.makeDirectory("C:/D");
            maker.putFile("C:/D/A.TXT", "some text");
            // A table, so that ulmek and unquenz have something to work on.
            const ProcessResult seed = recovery_check::runQuenz(maker, {"C:\\D\\A.TXT"});
            ASSERT_EQ(seed.exitCode, 0) << seed.out << seed.err;
            maker.putFile("C:/D/B.TXT", "more text");
        }).front();
    env.addDrive('C', image);
    env.setCurrentDirectory("C:/");
    const Bytes before = vorn_test::readBytes(image);

    std::vector<std::string> argv = c.argv;
    argv[0] = vorn_test::programPath(argv[0]).string();
    ImageLock other(image, c.held);
    const ProcessResult r =
        vorn_test::runProcess(argv, "Y\nY\nY\n", {comspec(), std::string("VORN_LOCK_WAIT=") + c.lockWait});
    other.release();
    if (c.inUse) {
        EXPECT_EQ(r.exitCode, dos::driveInUseExitCode) << r.out << r.err;
        EXPECT_EQ(r.out, inUseMessage);
        EXPECT_TRUE(vorn_test::readBytes(image) == before) << "the image changed";
    } else {
        EXPECT_NE(r.exitCode, dos::driveInUseExitCode) << r.out << r.err;
        EXPECT_EQ(r.out.find("in use"), std::string::npos) << r.out;
    }
    recovery_check::expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DriveInUse,
    ::testing::Values(InUseCase{"QuenzAgainstReader", {"quenz", "C:\\D\\*.*"}, LOCK_SH, true, "1"},
                      InUseCase{"QuenzAgainstWriter", {"quenz", "C:\\D\\B.TXT"}, LOCK_EX, true},
                      InUseCase{"QuenzOnTheCurrentDrive", {"quenz", "D\\B.TXT"}, LOCK_SH, true},
                      InUseCase{"EraseAgainstReader", {"command.com", "/c", "erase C:\\D\\B.TXT"}, LOCK_SH, true},
                      InUseCase{"UlmekAgainstReader", {"ulmek", "C:"}, LOCK_SH, true},
                      InUseCase{"RestoringAgainstReader", {"unquenz", "C:\\D\\*.*"}, LOCK_SH, true},
                      InUseCase{"ListingAgainstWriter", {"unquenz", "C:", "/LIST"}, LOCK_EX, true},
                      InUseCase{"ListingBesideReader", {"unquenz", "C:", "/LIST"}, LOCK_SH, false}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// ---- Killed at every write ---------------------------------------------------------

bool straceWorks() {
    return vorn_test::runProcess({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "true"}).exitCode ==
           0;
}

// True when fsck.fat -n finds nothing worse than lost clusters (or FAT
// copies that differ while one is being written), with what it said.
bool atWorstLostClusters(const fs::path& image, std::string& said) {
    const ProcessResult check = vorn_test::fsck(image);
    said = check.out + check.err;
    if (check.exitCode == 0) return true;
    static const std::regex harmless(
        "fsck\\.fat .*|Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)\\.|Leaving filesystem unchanged\\.|"
        "FATs differ but appear to be intact\\.|  Using first FAT\\.|.*: [0-9]+ files, [0-9]+/[0-9]+ clusters|");
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        if (!std::regex_match(line, harmless)) return false;
    return true;
}

TEST(KilledRun, LeavesLostClustersAtWorst) {
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
    TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    env.makeDirectory("A:/DOCS");
    recovery_check::Filler fill(env);
    fill.put("A:/DOCS", {{"ONE.TXT", 1500}, {"TWO.TXT", 600}, {"THREE.TXT", 3000}, {"FOUR.TXT", 1}});
    fill.put("A:/", {{"ROOT.TXT", 2000}});
    const Bytes base = vorn_test::readBytes(image);
    const std::vector<std::string> run{vorn_test::programPath("quenz").string(), "A:\\DOCS\\*.*"};

    // How many writes a whole run makes (quenz and its interpreter).
    const fs::path trace = env.path("trace");
    std::vector<std::string> counted{"strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=pwrite64"};
    counted.insert(counted.end(), run.begin(), run.end());
    // (LeakSanitizer cannot work under a tracer: it is left out of traced runs.)
    const std::vector<std::string> runEnv{comspec(), "ASAN_OPTIONS=detect_leaks=0"};
    ASSERT_EQ(vorn_test::runProcess(counted, "Y\n", runEnv).exitCode, 0);
    std::ifstream traced(trace);
    int writes = 0;
    for (std::string line; std::getline(traced, line);) writes += line.find("pwrite64(") != std::string::npos;
    ASSERT_GT(writes, 5);
    ASSERT_EQ(FatImage(image).files().size(), 2u) << "the whole run should erase the four files and make the table";

    // Killed at the Nth write of a process (the write not made), for every N.
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        vorn_test::writeBytes(image, base);
        std::vector<std::string> killed{"strace",
                                        "-f",
                                        "-qq",
                                        "-o",
                                        "/dev/null",
                                        "-e",
                                        "trace=pwrite64",
                                        "-e",
                                        "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n)};
        killed.insert(killed.end(), run.begin(), run.end());
        vorn_test::runProcess(killed, "Y\n", runEnv);
        std::string said;
        EXPECT_TRUE(atWorstLostClusters(image, said)) << said;
    }
}

// ---- Deletions in the run's buffers ----------------------------------------------------

// An image in memory that records where it was written and can be made to
// fail every write.
class RecordingDevice final : public dos::BlockDevice {
public:
    explicit RecordingDevice(Bytes bytes) : memory_(std::move(bytes)) {}
    bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override { return memory_.read(offset, buffer); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) override {
        writes_.push_back(offset);
        return !failing_ && memory_.write(offset, buffer);
    }
    std::uint64_t size() const override { return memory_.size(); }
    bool lock(bool) override { return true; }
    void unlock() override {}
    bool writable() const override { return true; }

    void setFailing(bool failing) { failing_ = failing; }
    const std::vector<std::uint64_t>& writes() const { return writes_; }
    const Bytes& bytes() { return memory_.bytes(); }

private:
    dos::MemoryDevice memory_;
    std::vector<std::uint64_t> writes_;
    bool failing_ = false;
};

// A lock that cannot be asked for at all (no lock is held by anyone).
class UnlockableDevice final : public dos::BlockDevice {
public:
    explicit UnlockableDevice(Bytes bytes) : memory_(std::move(bytes)) {}
    bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override { return memory_.read(offset, buffer); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) override {
        return memory_.write(offset, buffer);
    }
    std::uint64_t size() const override { return memory_.size(); }
    bool lock(bool) override { return false; }
    int lockError() const override { return ENOLCK; }
    void unlock() override {}
    bool writable() const override { return true; }

private:
    dos::MemoryDevice memory_;
};

// A 1.44 MB FAT12 image as drive A:, the current directory its root.
fs::path floppyDrive(TestEnvironment& env) {
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    return image;
}

// Starts the services with a changing session whose drive A: is `bytes` on
// a recording device.
RecordingDevice& changingSessionOn(const Bytes& bytes) {
    EXPECT_FALSE(dos::startDos().has_value());
    dos::beginSession(dos::SessionAccess::changing);
    auto owned = std::make_unique<RecordingDevice>(bytes);
    RecordingDevice& device = *owned;
    dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::move(owned));
    return device;
}

TEST(BufferedDeletions, WaitForTheResetAndGoEntriesFirst) {
    for (const bool fat16 : {false, true})
        for (const bool failing : {false, true}) {
            SCOPED_TRACE(std::string(fat16 ? "FAT16, " : "FAT12, ") + (failing ? "writes fail" : "writes succeed"));
            TestEnvironment env;
            const fs::path image = fat16 ? env.makeImage("a.img", {"-F", "16", "-s", "1"}, 2600) : floppyDrive(env);
            if (fat16) {
                env.addDrive('A', image);
                env.setCurrentDirectory("A:/");
            }
            recovery_check::Filler fill(env);
            fill.put("A:/", {{"ONE.TXT", 1500}, {"TWO.TXT", 700}, {"KEEP.TXT", 900}});
            const Bytes before = vorn_test::readBytes(image);
            RecordingDevice& device = changingSessionOn(before);
            dos::bufferDeletions();

            ASSERT_TRUE(dos::deleteFile("A:\\ONE.TXT").ok());
            ASSERT_TRUE(dos::deleteFile("A:\\TWO.TXT").ok());
            EXPECT_TRUE(device.writes().empty()) << "a deletion was written before the reset";
            dos::SearchRecord record;
            EXPECT_FALSE(dos::findFirst("A:\\ONE.TXT", 0, record).ok()) << "the run does not see its own deletion";
            EXPECT_TRUE(dos::findFirst("A:\\KEEP.TXT", 0, record).ok());

            device.setFailing(failing);
            EXPECT_EQ(dos::diskReset(), failing ? dos::Drive::fromLetter('A') : std::nullopt);
            const FatImage after(device.bytes());
            const std::uint64_t fatStart =
                std::uint64_t{after.layout().reservedSectors} * after.layout().bytesPerSector;
            const std::uint64_t rootStart =
                std::uint64_t{after.layout().firstRootSector} * after.layout().bytesPerSector;
            bool fatWritten = false;
            for (std::uint64_t at : device.writes()) {
                if (at >= fatStart && at < rootStart) fatWritten = true;
                if (at >= rootStart) {
                    EXPECT_FALSE(fatWritten) << "an entry was written after a FAT sector";
                }
            }
            // Where the entries could not be written, no chain is freed: the
            // files are still live on the disk.
            EXPECT_EQ(fatWritten, !failing);
            if (!failing) {
                EXPECT_EQ(after.files().size(), 1u);
                const FatImage original(before);
                for (const char* name : {"ONE.TXT", "TWO.TXT"})
                    for (std::uint32_t k : original.chain(original.file(name)->start()))
                        EXPECT_EQ(after.link(k), 0u) << name;
            }
            ASSERT_FALSE(dos::startDos().has_value());  // the next test starts without a session
        }
}

// ---- What a search found, in the run's session ---------------------------------------

// The run itself changes the entry a search found, between the search and
// the deletion: what was found is checked anew, not taken as it was.
struct OwnChangeCase {
    const char* name;
    void (*change)();
    std::optional<dos::DosError> error;  // empty: deleted
    bool kept;                           // the file is still there at the end
};

class FoundInTheSession : public ::testing::TestWithParam<OwnChangeCase> {};

TEST_P(FoundInTheSession, IsCheckedAgainAfterTheRunsOwnChanges) {
    const OwnChangeCase& c = GetParam();
    TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImage(env, "found-in-the-session", "a.img", {"-F", "12"}, 1440, [](TestEnvironment& maker) {
            recovery_check::Filler(maker).put("A:/", {{"KEEP.TXT", 700}, {"VICTIM.TXT", 1500}});
        });
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    ASSERT_FALSE(dos::startDos().has_value());
    dos::beginSession(dos::SessionAccess::changing);
    dos::bufferDeletions();
    dos::SearchRecord record;
    ASSERT_TRUE(dos::findFirst("A:\\V*.TXT", 0, record).ok());
    ASSERT_TRUE(dos::foundUnderItsName(record));
    c.change();
    const dos::DosResult<void> deleted = dos::deleteFound(record);
    if (c.error) {
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error(), *c.error);
    } else {
        EXPECT_TRUE(deleted.ok());
        // Deleted once: the same record finds nothing any more.
        EXPECT_FALSE(dos::foundUnderItsName(record));
        EXPECT_EQ(dos::deleteFound(record).error(), dos::DosError::fileNotFound);
    }
    EXPECT_EQ(dos::diskReset(), std::nullopt);
    ASSERT_FALSE(dos::startDos().has_value());
    const FatImage after(image);
    EXPECT_TRUE(after.file("KEEP.TXT").has_value());
    EXPECT_EQ(after.file("VICTIM.TXT").has_value(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FoundInTheSession,
    ::testing::Values(OwnChangeCase{"Unchanged", [] {}, std::nullopt, false},
                      OwnChangeCase{"MadeHidden",
                                    [] { ASSERT_TRUE(dos::setAttributes("A:\\VICTIM.TXT", dos::attrHidden).ok()); },
                                    dos::DosError::fileNotFound, true},
                      OwnChangeCase{"MadeReadOnly",
                                    [] { ASSERT_TRUE(dos::setAttributes("A:\\VICTIM.TXT", dos::attrReadOnly).ok()); },
                                    dos::DosError::accessDenied, true},
                      OwnChangeCase{"DeletedBetween", [] { ASSERT_TRUE(dos::deleteFile("A:\\VICTIM.TXT").ok()); },
                                    dos::DosError::fileNotFound, false}),
    [](const ::testing::TestParamInfo<OwnChangeCase>& test) { return test.param.name; });

// ---- A growing file's data in the run's memory ----------------------------------------

// A file written piece by piece in the session (pieces smaller than a
// cluster, some across the end of one) reaches the device in one write (at
// its close, or when it is read back meanwhile), before the FAT and the
// entry that name its clusters. When that write fails, the close fails and
// the clusters it took are free again.
TEST(HeldFileData, OneWriteBeforeTheFatAndTheEntry) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "writes fail" : "writes succeed");
        TestEnvironment env;
        const Bytes before = vorn_test::readBytes(floppyDrive(env));
        RecordingDevice& device = changingSessionOn(before);

        const dos::DosResult<dos::FileHandle> handle = dos::createFile("A:\\NEW.DAT", 0);
        ASSERT_TRUE(handle.ok());
        Bytes data(3000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const std::size_t writesBefore = device.writes().size();
        for (std::size_t at = 0; at < data.size(); at += 200) {
            const std::span<const std::uint8_t> piece =
                std::span(data).subspan(at, std::min<std::size_t>(200, data.size() - at));
            const dos::DosResult<std::uint16_t> written = dos::writeFile(*handle, piece);
            ASSERT_TRUE(written.ok());
            EXPECT_EQ(*written, piece.size());
        }
        EXPECT_EQ(device.writes().size(), writesBefore) << "data reached the device before the close";
        if (!failing) {
            // Reading the data takes it to the device first.
            ASSERT_TRUE(dos::seekFile(*handle, 0).ok());
            Bytes back(data.size());
            const dos::DosResult<std::uint16_t> read = dos::readFile(*handle, back);
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(*read, data.size());
            EXPECT_EQ(back, data);
        }

        device.setFailing(failing);
        EXPECT_EQ(dos::closeFile(*handle).ok(), !failing);
        ASSERT_EQ(dos::diskReset(), std::nullopt);
        device.setFailing(false);
        ASSERT_EQ(dos::diskReset(), std::nullopt);
        const FatImage after(device.bytes());
        const std::uint64_t bps = after.layout().bytesPerSector;
        const std::uint64_t fatStart = std::uint64_t{after.layout().reservedSectors} * bps;
        const std::uint64_t rootStart = std::uint64_t{after.layout().firstRootSector} * bps;
        const std::uint64_t dataStart = after.layout().clusterOffset(2);
        std::size_t dataWrites = 0;
        bool fatWritten = false;
        for (std::size_t i = writesBefore; i < device.writes().size(); ++i) {
            const std::uint64_t at = device.writes()[i];
            if (at >= dataStart) {
                ++dataWrites;
                EXPECT_FALSE(fatWritten) << "data written after a FAT sector";
            } else if (at >= fatStart && at < rootStart) {
                fatWritten = true;
            } else if (at >= rootStart) {
                EXPECT_TRUE(fatWritten || failing) << "the entry written before the FAT";
            }
        }
        EXPECT_EQ(dataWrites, 1u);
        const std::optional<Entry> file = after.file("NEW.DAT");
        ASSERT_TRUE(file.has_value());
        if (!failing) {
            EXPECT_EQ(after.contentOf(*file), data);
        } else {
            // Nothing is left taken: every cluster is as free as before.
            const FatImage original(before);
            for (std::uint32_t k = 2; k < 2 + after.layout().clusterCount; ++k)
                EXPECT_EQ(after.link(k), original.link(k)) << "cluster " << k;
        }
        ASSERT_FALSE(dos::startDos().has_value());
    }
}

// A write of the file fails in the middle of its growth (a gap's clusters
// cannot be cleared), so that the run's memory of the volume is let go of
// with the growth in it: the close must not write an entry that names
// clusters the FAT on the device shows free.
TEST(HeldFileData, GrowthLostToAFailedWriteIsNotNamedAtTheClose) {
    TestEnvironment env;
    const Bytes before = vorn_test::readBytes(floppyDrive(env));
    RecordingDevice& device = changingSessionOn(before);
    const dos::DosResult<dos::FileHandle> handle = dos::createFile("A:\\NEW.DAT", 0);
    ASSERT_TRUE(handle.ok());
    const Bytes piece(512, 0x5A);
    ASSERT_TRUE(dos::writeFile(*handle, piece).ok());
    ASSERT_TRUE(dos::seekFile(*handle, 20000).ok());
    device.setFailing(true);
    dos::writeFile(*handle, piece);
    device.setFailing(false);
    dos::closeFile(*handle);
    EXPECT_EQ(dos::diskReset(), std::nullopt);
    const FatImage after(device.bytes());
    ASSERT_FALSE(dos::startDos().has_value());
    const std::optional<Entry> file = after.file("NEW.DAT");
    ASSERT_TRUE(file.has_value());
    const std::vector<std::uint32_t> chain = after.chain(file->start());
    const std::uint64_t bpc = after.layout().bytesPerCluster();
    EXPECT_EQ(chain.size(), (std::uint64_t{file->size()} + bpc - 1) / bpc)
        << "start " << file->start() << ", size " << file->size();
    for (std::uint32_t k : chain) EXPECT_NE(after.link(k), 0u) << "cluster " << k;
}

// A file written over in the session, window by window and out of order
// (a window written twice, a piece across sectors): nothing reaches the
// device before the close, reads show what was written, and at the close
// the data reaches the device in one run of sectors, before the entry. When
// that write fails, the close fails and the file is as it was.
TEST(HeldFileData, OverwritesReachTheDeviceAtTheCloseInOneRun) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "writes fail" : "writes succeed");
        TestEnvironment env;
        const fs::path image = floppyDrive(env);
        recovery_check::Filler(env).put("A:/", {{"OLD.DAT", 6000}});
        const Bytes before = vorn_test::readBytes(image);
        const FatImage original(before);
        const std::optional<Entry> old = original.file("OLD.DAT");
        ASSERT_TRUE(old.has_value());
        RecordingDevice& device = changingSessionOn(before);

        const dos::DosResult<dos::FileHandle> handle = dos::openFile("A:\\OLD.DAT", 2);
        ASSERT_TRUE(handle.ok());
        Bytes expected = original.contentOf(*old);
        struct Piece {
            std::uint32_t at;
            std::size_t size;
            std::uint8_t fill;
        };
        for (const Piece& p :
             {Piece{2560, 2560, 0x22}, Piece{0, 2560, 0x11}, Piece{2560, 2560, 0x33}, Piece{5000, 700, 0x44}}) {
            const Bytes bytes(p.size, p.fill);
            ASSERT_TRUE(dos::seekFile(*handle, p.at).ok());
            const dos::DosResult<std::uint16_t> written = dos::writeFile(*handle, bytes);
            ASSERT_TRUE(written.ok());
            EXPECT_EQ(*written, p.size);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + p.at);
        }
        ASSERT_TRUE(dos::seekFile(*handle, 0).ok());
        Bytes back(expected.size());
        const dos::DosResult<std::uint16_t> read = dos::readFile(*handle, back);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(*read, back.size());
        EXPECT_EQ(back, expected) << "reads do not show what was written";
        EXPECT_TRUE(device.writes().empty()) << "data reached the device before the close";

        device.setFailing(failing);
        EXPECT_EQ(dos::closeFile(*handle).ok(), !failing);
        device.setFailing(false);
        ASSERT_EQ(dos::diskReset(), std::nullopt);
        const FatImage after(device.bytes());
        const std::uint64_t dataStart = after.layout().clusterOffset(2);
        const std::uint64_t rootStart = std::uint64_t{after.layout().firstRootSector} * after.layout().bytesPerSector;
        std::size_t dataWrites = 0;
        bool entryWritten = false;
        for (const std::uint64_t at : device.writes()) {
            if (at >= dataStart) {
                ++dataWrites;
                EXPECT_FALSE(entryWritten) << "data written after the entry";
            } else if (at >= rootStart) {
                entryWritten = true;
            } else {
                ADD_FAILURE() << "a write at " << at << " before the root: the FAT did not change";
            }
        }
        EXPECT_EQ(dataWrites, 1u);
        EXPECT_EQ(entryWritten, !failing);
        const std::optional<Entry> file = after.file("OLD.DAT");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->start(), old->start());
        EXPECT_EQ(file->size(), old->size());
        EXPECT_EQ(after.contentOf(*file), failing ? original.contentOf(*old) : expected);
        ASSERT_FALSE(dos::startDos().has_value());
    }
}

// ---- The directory index -------------------------------------------------------------

// findEntry through the index against a plain scan, after changes of every
// kind: deleted, reused, a never-used entry written, the end moved on.
TEST(DirectoryIndex, AgreesWithAScanAfterEveryChange) {
    dos::DirectoryImage d;
    d.bytes.assign(64 * dos::entrySize, 0);
    const std::vector<std::string> names{"A       TXT", "B       TXT", "C       TXT", "A       TXT"};
    auto put = [&](std::size_t i, const std::string& name, std::uint8_t attributes) {
        std::copy(name.begin(), name.end(), d.entry(i).p);
        d.entry(i).setAttributes(attributes);
        d.noteChanged(i);
    };
    auto scan = [&](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < d.entryCount(); ++i) {
            dos::DirectoryEntry e = d.entry(i);
            if (e.neverUsed()) break;
            if (e.deleted() || e.longName() || (e.attributes() & dos::attrVolumeLabel)) continue;
            if (std::equal(name.begin(), name.end(), e.p)) return i;
        }
        return std::nullopt;
    };
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 10; ++i) put(i, names[i % names.size()], 0x20);
    for (int step = 0; step < 2000; ++step) {
        const std::size_t i = random() % 24;
        switch (random() % 5) {
            case 0:
                d.entry(i).p[0] = dos::deletedMark;
                d.noteChanged(i);
                break;
            case 1: put(i, names[random() % names.size()], 0x20); break;
            case 2: put(i, names[random() % names.size()], 0x0F); break;  // a long-name part
            case 3: put(i, names[random() % names.size()], 0x08); break;  // a label
            case 4:
                d.entry(i).p[0] = dos::neverUsedMark;
                d.noteChanged(i);
                break;
        }
        for (const std::string& name : {names[0], names[1], names[2]}) {
            dos::ShortName key;
            std::copy(name.begin(), name.end(), key.begin());
            ASSERT_EQ(dos::findEntry(d, key), scan(name)) << "step " << step << ", " << name;
        }
    }
}

// A lock refused for another reason than another holder names that reason,
// never another program.
TEST(SessionLocks, ThatCannotBeAskedForNameTheirCause) {
    TestEnvironment env;
    const fs::path image = floppyDrive(env);
    ASSERT_FALSE(dos::startDos().has_value());
    dos::installDriveDevice(dos::Drive::fromLetter('A').value(),
                            std::make_unique<UnlockableDevice>(vorn_test::readBytes(image)));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(dos::startSession(dos::SessionAccess::changing, {"A:\\X.TXT"}));
    dos::SearchRecord record;
    EXPECT_FALSE(dos::findFirst("A:\\*.*", 0, record).ok());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("in use by another program"), std::string::npos) << out;
    EXPECT_EQ(err, dos::programName() + ": Drive A: cannot be used: " + image.string() +
                       ": cannot lock it (No locks available)\n");
    ASSERT_FALSE(dos::startDos().has_value());  // the next test starts without a session
}

}  // namespace
