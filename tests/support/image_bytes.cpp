// SPDX-License-Identifier: MIT
#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vorn_test {
namespace {

// Loads an image file into zero-filled anonymous memory, and brings a file to wanted content by
// writing blocks that differ. A read asks the file system where data lies, copies those ranges
// with positioned reads and hands the pages to an ImageBytes, whose shared owner keeps them
// mapped. Writing back compares two images in memory and does not read the file, so the caller
// must know its present content. Errors are recorded as a test failure and also thrown, which ends
// the operation.
[[noreturn]] void fail(const std::string& message) {
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
}

// Anonymous pages, zero until written: only what is written costs memory.
struct ZeroPages {
    void* base = MAP_FAILED;
    std::size_t size = 0;
    // mmap rejects a length of zero, so an empty image gets no mapping. Nothing is thrown when
    // mapping fails: base stays MAP_FAILED and the caller has to check it.
    explicit ZeroPages(std::size_t n) : size(n) {
        if (n > 0) base = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~ZeroPages() {
        if (base != MAP_FAILED) ::munmap(base, size);
    }
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The offsets count both in the file and in `into`, so `into` must be the start of the whole
// image. pread may deliver less than asked; the loop then goes on behind the last byte received.
void readRange(int fd, std::uint8_t* into, std::uint64_t from, std::uint64_t to, const std::filesystem::path& file) {
    while (from < to) {
        const ssize_t n = ::pread(fd, into + from, static_cast<std::size_t>(to - from), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `to`, and errno says nothing about that.
        if (n <= 0) fail("cannot read " + file.string() + ": " + (n < 0 ? std::strerror(errno) : "short file"));
        from += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

ImageBytes::ImageBytes(std::vector<std::uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // The view points into the vector's storage, which stays put when the shared_ptr is moved into
    // owner_.
    view_ = std::span<const std::uint8_t>(owned->data(), owned->size());
    owner_ = std::move(owned);
}

ImageBytes::ImageBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
    : owner_(std::move(owner)), view_(bytes) {}

ImageBytes ImageBytes::read(const std::filesystem::path& file) {
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot get the size of " + file.string() + ": " + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto pages = std::make_shared<ZeroPages>(static_cast<std::size_t>(size));
    if (size > 0 && pages->base == MAP_FAILED)
        fail("cannot map " + std::to_string(size) + " bytes: " + std::strerror(errno));
    auto* into = size > 0 ? static_cast<std::uint8_t*>(pages->base) : nullptr;
    // Only the parts of the file that hold data; its holes read as zeros.
    std::uint64_t at = 0;
    // With data only in bytes 0 to 4095 of a larger file, the first round finds data at 0 and a
    // hole at 4096, and the second gets ENXIO and stops.
    while (at < size) {
        const off_t data = ::lseek(fd.get(), static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;                  // nothing but a hole to the end
            readRange(fd.get(), into, at, size, file);  // no hole information: all of it
            break;
        }
        off_t hole = ::lseek(fd.get(), data, SEEK_HOLE);
        // A file that has grown since fstat can report a hole beyond the mapping, hence the cut to
        // size.
        if (hole < 0 || static_cast<std::uint64_t>(hole) > size) hole = static_cast<off_t>(size);
        readRange(fd.get(), into, static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole), file);
        at = static_cast<std::uint64_t>(hole);
    }
    const std::span<const std::uint8_t> view(into, static_cast<std::size_t>(size));
    // The conversion to const void keeps the ZeroPages deleter, so the last owner still unmaps the
    // pages.
    return ImageBytes(std::shared_ptr<const void>(std::move(pages)), view);
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void writeChangedBlocks(const std::filesystem::path& file, std::span<const std::uint8_t> now,
                        std::span<const std::uint8_t> wanted) {
    // Truncation discards the old content, so no block may be skipped then, and `now` may be too
    // short to compare.
    const bool whole = now.size() != wanted.size();
    const Descriptor fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | (whole ? O_TRUNC : 0)));
    if (fd.get() < 0) fail("cannot open " + file.string() + ": " + std::strerror(errno));
    constexpr std::size_t block = 4096;
    for (std::size_t at = 0; at < wanted.size(); at += block) {
        // For 20,497 bytes this gives five full blocks and a last one of 17.
        const std::size_t n = std::min(block, wanted.size() - at);
        if (!whole && std::memcmp(now.data() + at, wanted.data() + at, n) == 0) continue;
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(fd.get(), wanted.data() + at + done, n - done, static_cast<off_t>(at + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fail("cannot write " + file.string() + ": " + std::strerror(errno));
            done += static_cast<std::size_t>(w);
        }
    }
}

}  // namespace vorn_test
