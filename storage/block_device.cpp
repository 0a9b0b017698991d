// SPDX-License-Identifier: MIT
#include "storage/block_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {

namespace {

bool inside(std::uint64_t offset, std::size_t count, std::uint64_t size) {
    return offset <= size && count <= size - offset;
}

std::uint64_t sizeOf(int fd, const struct stat& st, std::string& error) {
    std::uint64_t size = 0;
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        if (::ioctl(fd, BLKGETSIZE64, &size) == 0) return size;
        error = std::strerror(errno);
        return 0;
    }
    error = "not a regular file or block device";
    return 0;
}

// flock with a bounded wait: tried again every few milliseconds until the
// wait is over. On failure `error` is 0 when another program held the lock
// all the while, else why the lock could not be asked for.
bool flockWithin(int fd, int operation, int& error) {
    error = 0;
    const int waitMs = lockWaitMilliseconds();
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = errno;
            return false;
        }
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= waitMs) return false;
        const struct timespec pause { 0, 10 * 1000 * 1000 };
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool MemoryDevice::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (!inside(offset, buffer.size(), bytes_.size())) return false;
    if (failTo_ > failFrom_ && offset < failTo_ && offset + buffer.size() > failFrom_) return false;
    std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return true;
}

bool MemoryDevice::write(std::uint64_t offset, std::span<const std::uint8_t> buffer) {
    if (readOnly_ || !inside(offset, buffer.size(), bytes_.size())) return false;
    if (failWritesTo_ > failWritesFrom_ && offset < failWritesTo_ && offset + buffer.size() > failWritesFrom_)
        return false;
    std::memcpy(bytes_.data() + offset, buffer.data(), buffer.size());
    return true;
}

ImageDevice::ImageDevice(int fd, bool writable, std::uint64_t fileSize)
    : fd_(fd), writable_(writable), fileSize_(fileSize), length_(fileSize) {}

ImageDevice::~ImageDevice() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ImageDevice> ImageDevice::open(const std::string& path, std::string& error, Access access) {
    bool writable = access == Access::readWriteWhenAllowed;
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 && writable && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    error.clear();
    const std::uint64_t size = sizeOf(fd, st, error);
    if (!error.empty()) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ImageDevice>(new ImageDevice(fd, writable, size));
}

std::unique_ptr<ImageDevice> ImageDevice::adopt(int fd, bool exclusive, const std::string& path, std::string& error) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        error = "the handed-down descriptor is not open on the image";
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    error.clear();
    const std::uint64_t size = sizeOf(fd, held, error);
    if (!error.empty()) return nullptr;
    std::unique_ptr<ImageDevice> device(new ImageDevice(fd, (flags & O_ACCMODE) == O_RDWR, size));
    device->inherited_ = true;
    device->exclusive_ = exclusive;
    return device;
}

bool ImageDevice::restrict(std::uint64_t base, std::uint64_t length) {
    if (base > fileSize_ || length > fileSize_ - base) return false;
    base_ = base;
    length_ = length;
    return true;
}

bool ImageDevice::readRaw(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (!inside(offset, buffer.size(), fileSize_)) return false;
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ImageDevice::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (!inside(offset, buffer.size(), length_)) return false;
    return readRaw(base_ + offset, buffer);
}

// Both move the file's offset, which no transfer here uses (they are all
// positioned).
bool ImageDevice::withoutHoles() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return static_cast<std::uint64_t>(st.st_blocks) * 512 >= static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t ImageDevice::dataFrom(std::uint64_t offset) const {
    if (offset >= length_) return length_;
    if (withoutHoles()) return offset;
    const off_t data = ::lseek(fd_, static_cast<off_t>(base_ + offset), SEEK_DATA);
    // ENXIO: no data from there to the file's end. Any other failure (a
    // store that keeps no holes) tells nothing.
    if (data < 0) return errno == ENXIO ? length_ : offset;
    const std::uint64_t at = static_cast<std::uint64_t>(data);
    if (at <= base_ + offset) return offset;
    return std::min(at - base_, length_);
}

std::uint64_t ImageDevice::holeFrom(std::uint64_t offset) const {
    if (offset >= length_) return length_;
    if (withoutHoles()) return length_;
    const off_t hole = ::lseek(fd_, static_cast<off_t>(base_ + offset), SEEK_HOLE);
    if (hole < 0) return length_;
    const std::uint64_t at = static_cast<std::uint64_t>(hole);
    if (at <= base_ + offset) return offset;
    return std::min(at - base_, length_);
}

std::uint64_t ImageDevice::writableSize() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    if (!S_ISREG(st.st_mode)) return fileSize_;
    return std::min(fileSize_, static_cast<std::uint64_t>(st.st_size));
}

bool ImageDevice::cutShort() const {
    const std::uint64_t expected = lockDepth_ > 0 ? lockedSize_ : fileSize_;
    return writableSize() < expected;
}

bool ImageDevice::write(std::uint64_t offset, std::span<const std::uint8_t> buffer) {
    if (!writable_ || !inside(offset, buffer.size(), length_)) return false;
    // A file shorter than the write's end would grow: refused. Under the
    // lock the size it had then holds.
    const std::uint64_t size = lockDepth_ > 0 ? lockedSize_ : writableSize();
    if (!inside(base_ + offset, buffer.size(), size)) return false;
    unflushed_ = true;
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n =
            ::pwrite(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(base_ + offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool flushingWanted() {
    static const bool wanted = [] {
        const char* text = std::getenv("VORN_NO_FLUSH");
        return text == nullptr || *text == '\0' || std::strcmp(text, "0") == 0;
    }();
    return wanted;
}

bool ImageDevice::flush() {
    if (!unflushed_ || !flushingWanted()) return true;
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) return false;
    }
    unflushed_ = false;
    return true;
}

int lockWaitMilliseconds() {
    const char* text = std::getenv("VORN_LOCK_WAIT");
    if (text == nullptr || *text == '\0') return defaultLockWaitSeconds * 1000;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 0 || seconds > 600) return defaultLockWaitSeconds * 1000;
    return static_cast<int>(seconds * 1000);
}

bool ImageDevice::lock(bool exclusive) {
    // Locks nest: a service that changes the volume may call helpers that
    // lock again. Only the outermost lock reaches the kernel.
    if (lockDepth_ > 0) {
        ++lockDepth_;
        return true;
    }
    if (inherited_) {
        // The lock on this open image is the parent's. Asking the kernel for
        // another kind would change the parent's lock too, so a shared lock
        // cannot become exclusive here.
        if (exclusive && !exclusive_) return false;
        lockDepth_ = 1;
        lockedSize_ = writableSize();
        return true;
    }
    if (!flockWithin(fd_, exclusive ? LOCK_EX : LOCK_SH, lockError_)) return false;
    lockDepth_ = 1;
    exclusive_ = exclusive;
    lockedSize_ = writableSize();
    return true;
}

bool ImageDevice::lockExclusively() {
    if (lockDepth_ == 0) return lock(true);
    if (exclusive_) return true;
    if (inherited_) return false;
    if (!flockWithin(fd_, LOCK_EX, lockError_)) {
        // A conversion that fails may have let go of the shared lock too
        // (the kernel drops it before it asks for the new one): no lock is
        // held any more.
        ::flock(fd_, LOCK_UN);
        lockDepth_ = 0;
        return false;
    }
    exclusive_ = true;
    // The kernel let go of the shared lock before it gave this one: the
    // file may have been cut short in between.
    lockedSize_ = writableSize();
    return true;
}

void ImageDevice::unlock() {
    if (lockDepth_ == 0) return;
    if (--lockDepth_ == 0 && !inherited_) ::flock(fd_, LOCK_UN);
}

bool FaultDevice::strikes(Operation op) {
    const std::uint64_t n = ++counts_[static_cast<int>(op)];
    if (op != op_ || n != at_) return false;
    fired_ = true;
    return true;
}

bool FaultDevice::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (!strikes(Operation::read)) return inner_->read(offset, buffer);
    if (fault_ != Fault::fail) inner_->read(offset, buffer.first(buffer.size() / 2));
    return false;
}

std::optional<std::uint64_t> FaultDevice::firstHole(std::uint64_t offset, std::uint64_t count) const {
    if (!holesGiven_) return offset;
    std::optional<std::uint64_t> first;
    for (const auto& [from, to] : holes_) {
        if (from >= offset + count || to <= offset) continue;
        const std::uint64_t start = std::max(from, offset);
        if (!first || start < *first) first = start;
    }
    return first;
}

void FaultDevice::fill(std::uint64_t offset, std::uint64_t count) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> left;
    for (const auto& [from, to] : holes_) {
        if (from >= offset + count || to <= offset) {
            left.emplace_back(from, to);
            continue;
        }
        if (from < offset) left.emplace_back(from, offset);
        if (to > offset + count) left.emplace_back(offset + count, to);
    }
    holes_ = std::move(left);
}

bool FaultDevice::write(std::uint64_t offset, std::span<const std::uint8_t> buffer) {
    const bool struck = strikes(Operation::write);
    if (struck && fault_ == Fault::fillUp) full_ = true;
    if (full_) {
        const std::optional<std::uint64_t> hole = firstHole(offset, buffer.size());
        if (!hole) return inner_->write(offset, buffer);
        const std::size_t before = static_cast<std::size_t>(*hole - offset);
        if (before > 0 && inner_->write(offset, buffer.first(before))) fill(offset, before);
        return false;
    }
    if (!struck) {
        const bool ok = inner_->write(offset, buffer);
        if (ok) fill(offset, buffer.size());
        return ok;
    }
    if (fault_ == Fault::shorten && inner_->write(offset, buffer.first(buffer.size() / 2)))
        fill(offset, buffer.size() / 2);
    return false;
}

bool FaultDevice::flush() {
    if (strikes(Operation::flush)) return false;
    return inner_->flush();
}

bool FaultDevice::lock(bool exclusive) {
    if (strikes(Operation::lock)) return false;
    return inner_->lock(exclusive);
}

}  // namespace dos
