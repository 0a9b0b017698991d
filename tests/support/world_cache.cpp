// SPDX-License-Identifier: MIT
#include "tests/support/world_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef VORN_TEST_CACHE_DIR
#error "VORN_TEST_CACHE_DIR must name the folder for the tests' cached worlds"
#endif
#ifndef VORN_BIN_DIR
#error "VORN_BIN_DIR must name the folder holding the built programs"
#endif

namespace vorn_test {
namespace {

namespace fs = std::filesystem;

// Size and modification time of the test program and the built programs:
// what a world built by running them depends on.
std::string buildFingerprint() {
    // The running test program stays in front, and the sort starts behind it because a directory
    // iterator gives its entries in no fixed order; without the sort the same build could hash
    // differently from one process to the next.
    std::vector<fs::path> files{fs::read_symlink("/proc/self/exe")};
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(VORN_BIN_DIR, error))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin() + 1, files.end());
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Each value goes in as eight bytes, lowest first, with the xor before the multiplication, so
    // the hash depends on the order of the values as well as on the values.
    const auto mix = [&hash](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
    };
    for (const fs::path& f : files) {
        struct stat st {};
        // A file that cannot be examined adds nothing, not even its name.
        if (::stat(f.c_str(), &st) != 0) continue;
        for (char c : f.string()) mix(static_cast<unsigned char>(c));
        mix(static_cast<std::uint64_t>(st.st_size));
        mix(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
        mix(static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    }
    std::ostringstream text;
    text << std::hex << hash;
    return text.str();
}

// Lowest byte first whatever the host's byte order, as load64 reads it: 258 is written as 02 01
// and six zero bytes.
void put64(std::ostream& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Blob after blob: name length, name, size, bytes.
bool writeWorld(const fs::path& file, const WorldBlobs& world) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The count comes first so that readWorld knows how many blobs to expect. A world of one blob
    // "a" of 3 bytes takes 8 + 8 + 1 + 8 + 3 = 28 bytes.
    put64(out, world.size());
    for (const auto& [name, bytes] : world) {
        put64(out, name.size());
        out.write(name.data(), static_cast<std::streamsize>(name.size()));
        put64(out, bytes.size());
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Closing flushes the stream's buffer, so a write error that shows only then still turns the
    // result false.
    out.close();
    return static_cast<bool>(out);
}

// A world file mapped read-only, for as long as a view into it lives.
struct Mapping {
    // mmap reports failure with MAP_FAILED, not null, so this start value means that there is
    // nothing to unmap.
    void* base = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (base != MAP_FAILED) ::munmap(base, size);
    }
};

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

std::optional<WorldBytes> readWorld(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    auto mapping = std::make_shared<Mapping>();
    // An empty file is never mapped, as mmap refuses a length of zero; base then stays MAP_FAILED
    // and the file counts as no world. A mapping outlives its descriptor, which can therefore be
    // closed at once.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        mapping->size = static_cast<std::size_t>(st.st_size);
        mapping->base = ::mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (mapping->base == MAP_FAILED) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(mapping->base);
    const std::uint64_t total = mapping->size;
    std::uint64_t at = 0;
    // Takes the next 8-byte number, or fails on a short file.
    const auto next = [&](std::uint64_t& v) {
        // `at` never passes `total`, so this subtraction cannot wrap, whereas adding a size read
        // from the file to `at` could overflow. The checks on nameSize and size below have the
        // same form for that reason.
        if (total - at < 8) return false;
        v = load64(bytes + at);
        at += 8;
        return true;
    };
    WorldBytes world;
    std::uint64_t count = 0;
    if (!next(count)) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t nameSize = 0, size = 0;
        if (!next(nameSize) || nameSize > 4096 || total - at < nameSize) return std::nullopt;
        std::string name(reinterpret_cast<const char*>(bytes + at), nameSize);
        at += nameSize;
        if (!next(size) || total - at < size) return std::nullopt;
        world.emplace(std::move(name), ImageBytes(mapping, std::span<const std::uint8_t>(bytes + at, size)));
        at += size;
    }
    // The blobs must use up the file exactly; bytes left over mean that it is no world file, and
    // the world is then built again.
    if (at != total) return std::nullopt;
    return world;
}

// flock on a file of its own for the duration of a build or a read.
class KeyLock {
public:
    explicit KeyLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot open " << file << ": " << std::strerror(errno);
            return;
        }
        // A signal can interrupt the wait for the lock, which is then taken up again.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~KeyLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;

private:
    int fd_;
};

}  // namespace

std::shared_ptr<const WorldBytes> cachedWorld(const std::string& key,
                                              const std::function<std::optional<WorldBlobs>()>& build) {
    // Within one process (the whole suite run without ctest) a world is read once.
    static std::map<std::string, std::shared_ptr<const WorldBytes>> inProcess;
    if (const auto found = inProcess.find(key); found != inProcess.end()) return found->second;

    const fs::path folder = VORN_TEST_CACHE_DIR;
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string fingerprint = buildFingerprint();
    const fs::path file = folder / (key + "." + fingerprint + ".world");
    // The lock's name leaves out the fingerprint, so processes of different builds take turns on a
    // key too. It is held until the function returns, which covers the reading, the build, the
    // removal of old files and the rename.
    const KeyLock lock(folder / (key + ".lock"));

    if (std::optional<WorldBytes> world = readWorld(file)) {
        auto shared = std::make_shared<const WorldBytes>(std::move(*world));
        inProcess.emplace(key, shared);
        return shared;
    }
    std::optional<WorldBlobs> world = build();
    // HasFailure looks at the whole running test, so a failure recorded before the build also
    // keeps the world from being stored.
    if (!world || ::testing::Test::HasFailure()) return nullptr;
    // Worlds of earlier builds are of no more use.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, error)) {
        const std::string name = e.path().filename().string();
        // The dot after the key keeps "ab" from matching the files of "abc". The lock file does
        // not end in ".world" and so stays.
        if (name.rfind(key + ".", 0) == 0 && name.ends_with(".world")) fs::remove(e.path(), error);
    }
    const fs::path partial = folder / (key + "." + fingerprint + ".partial");
    // The rename within one folder puts the complete file in place in one step, so no half-written
    // world ever bears the final name. If writing or renaming fails, the world is still handed out
    // from memory below.
    if (writeWorld(partial, *world)) fs::rename(partial, file, error);
    WorldBytes bytes;
    for (auto& [name, blob] : *world) bytes.emplace(name, ImageBytes(std::move(blob)));
    auto shared = std::make_shared<const WorldBytes>(std::move(bytes));
    inProcess.emplace(key, shared);
    return shared;
}

void writeImageCopy(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << file << ": " << std::strerror(errno);
        throw std::runtime_error("cannot create " + file.string());
    }
    // The file gets its full size first and is one hole at this point. Blocks skipped below then
    // read as zeros, and an image that ends in zeros keeps its length.
    bool ok = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    constexpr std::size_t block = 4096;
    for (std::size_t at = 0; ok && at < bytes.size(); at += block) {
        // The last block may be short: 10000 bytes give blocks of 4096, 4096 and 1808.
        const std::size_t n = std::min(block, bytes.size() - at);
        const auto* p = bytes.data() + at;
        static const std::uint8_t zeros[block] = {};
        if (std::memcmp(p, zeros, n) == 0) continue;
        for (std::size_t done = 0; ok && done < n;) {
            const ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
            if (w < 0 && errno == EINTR) continue;
            // pwrite may write less than asked, so the loop goes on from `done`; a result of 0
            // counts as an error, since repeating it might never end.
            ok = w > 0;
            if (ok) done += static_cast<std::size_t>(w);
        }
    }
    // close stands first in the condition so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ADD_FAILURE() << "cannot write " << file << ": " << std::strerror(errno);
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace vorn_test
