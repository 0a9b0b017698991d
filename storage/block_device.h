// SPDX-License-Identifier: MIT
// storage/: the devices a volume lies on (image files, block devices,
// memory; a fault-injecting wrapper for tests) and where on them the
// volume lies (an offset, a partition). It uses the on-disk format for the
// partition table and nothing else of the project; it knows nothing of
// FAT or DOS.
//
// The byte store beneath a volume: an image file or block device (at an
// offset, for partitions) or, in tests, a buffer in memory. Nothing above
// this layer knows where the bytes live.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dos {

class BlockDevice {
public:
    virtual ~BlockDevice() = default;

    // Reads or writes exactly buffer.size() bytes at byte offset `offset`
    // of the volume. False when the range lies outside the volume or the
    // transfer fails or falls short (a write may then have reached part of
    // the range). A write never makes the store larger.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
    virtual bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) = 0;
    // A barrier: returns when every write made so far is on the medium, so
    // that no later write can reach it before them, even across a power
    // cut. False when the store reports that it could not (a write before
    // it may then be lost): a failed flush is a failed write.
    virtual bool flush() { return true; }
    // Bytes the volume may use.
    virtual std::uint64_t size() const = 0;
    // The first byte from `offset` on that may hold anything but zeros:
    // what lies before it, a hole of a sparse image, reads as zeros without
    // being read. size() where nothing after `offset` may; `offset` itself
    // where the store cannot tell (every store but an image file).
    virtual std::uint64_t dataFrom(std::uint64_t offset) const { return offset; }
    // The first byte from `offset` on that lies in such a hole; size()
    // where none does or the store cannot tell.
    virtual std::uint64_t holeFrom(std::uint64_t) const { return size(); }
    // Exclusive (for changes) or shared (for reads) lock on the whole store,
    // held until unlock(). True when the lock is held; false when another
    // program held it for longer than the wait allows.
    virtual bool lock(bool exclusive) = 0;
    // Turns a held lock into an exclusive one (waiting as lock() does).
    virtual bool lockExclusively() { return true; }
    // Why the last lock() or lockExclusively() failed: 0 when another
    // program held the lock past the wait, otherwise the system's error
    // (ENOLCK, say) of a lock that could not be asked for at all.
    virtual int lockError() const { return 0; }
    virtual void unlock() = 0;
    virtual bool writable() const = 0;
    // The open file beneath, which a started interpreter inherits with its
    // lock; -1 when there is none (a store in memory).
    virtual int descriptor() const { return -1; }
    // True when the store is now shorter than it was when it was opened or
    // last locked: another program cut it. A write past its new end would
    // grow it back.
    virtual bool cutShort() const { return false; }
};

class MemoryDevice final : public BlockDevice {
public:
    explicit MemoryDevice(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) override;
    std::uint64_t size() const override { return bytes_.size(); }
    bool lock(bool) override { return true; }
    void unlock() override {}
    bool writable() const override { return !readOnly_; }

    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // Makes every read touching [from, to) fail, as a bad sector would.
    void failReads(std::uint64_t from, std::uint64_t to) {
        failFrom_ = from;
        failTo_ = to;
    }
    // Makes every write touching [from, to) fail, writing nothing.
    void failWrites(std::uint64_t from, std::uint64_t to) {
        failWritesFrom_ = from;
        failWritesTo_ = to;
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    bool readOnly_ = false;
    std::uint64_t failFrom_ = 0;
    std::uint64_t failTo_ = 0;
    std::uint64_t failWritesFrom_ = 0;
    std::uint64_t failWritesTo_ = 0;
};

// An image file or block device, with the volume starting `base` bytes in.
// Writes stay inside the size the file had when it was opened, and inside
// the size it had when the lock was taken (or, with no lock held, the size
// it has now): an image that another program cut short is not grown back.
// The size is looked at once per lock, not per write: a run holds its lock
// to its end.
class ImageDevice final : public BlockDevice {
public:
    ~ImageDevice() override;
    ImageDevice(const ImageDevice&) = delete;
    ImageDevice& operator=(const ImageDevice&) = delete;

    // How open() asks for the file: read-write, falling back to read-only
    // when writing is refused; or read-only from the start, for a run that
    // only reads (it needs no write permission and can change nothing).
    enum class Access { readWriteWhenAllowed, readOnly };
    // Opens `path` as `access` asks. On failure returns null and leaves the
    // reason in `error`.
    static std::unique_ptr<ImageDevice> open(const std::string& path, std::string& error,
                                             Access access = Access::readWriteWhenAllowed);
    // Takes over `fd`, an image opened by the program that started this one,
    // whose lock (exclusive or not) that program holds for both: locking is
    // then a no-op, and unlocking never lets go of the lock. Null, with the
    // reason in `error`, when fd is not open on `path`.
    static std::unique_ptr<ImageDevice> adopt(int fd, bool exclusive, const std::string& path, std::string& error);

    int descriptor() const override { return fd_; }
    bool lockedExclusively() const { return lockDepth_ > 0 && exclusive_; }

    // Limits the volume to [base, base + length) of the file; the range must
    // lie inside the file.
    bool restrict(std::uint64_t base, std::uint64_t length);
    std::uint64_t fileSize() const { return fileSize_; }
    // Reads bytes of the whole file, ignoring the volume range (for the
    // partition table).
    bool readRaw(std::uint64_t offset, std::span<std::uint8_t> buffer);

    bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) override;
    std::uint64_t size() const override { return length_; }
    // By the holes the file system reports (SEEK_DATA).
    std::uint64_t dataFrom(std::uint64_t offset) const override;
    std::uint64_t holeFrom(std::uint64_t offset) const override;
    bool lock(bool exclusive) override;
    bool lockExclusively() override;
    void unlock() override;
    bool writable() const override { return writable_; }
    // fdatasync() when anything was written since the last flush, unless
    // flushing is turned off (flushingWanted()).
    bool flush() override;
    int lockError() const override { return lockError_; }
    bool cutShort() const override;

private:
    ImageDevice(int fd, bool writable, std::uint64_t fileSize);
    // The size a write must stay in as the file stands now: the size at
    // opening, or less when a regular file is shorter now. 0 when it cannot
    // be told.
    std::uint64_t writableSize() const;
    // True for a regular file with blocks for all its bytes: it has no
    // holes, and the system need not be asked where they are (some file
    // systems, tmpfs among them, find the end of a run of data by walking
    // every page of it).
    bool withoutHoles() const;

    int fd_;
    bool writable_;
    std::uint64_t fileSize_;
    std::uint64_t base_ = 0;
    std::uint64_t length_;
    int lockDepth_ = 0;
    bool exclusive_ = false;
    bool inherited_ = false;
    bool unflushed_ = false;        // written to since the last flush
    std::uint64_t lockedSize_ = 0;  // writableSize() when the lock was taken
    int lockError_ = 0;
};

// The wait for another program's lock when VORN_LOCK_WAIT sets none.
inline constexpr int defaultLockWaitSeconds = 5;
// How long lock() waits for another program's lock: defaultLockWaitSeconds,
// or the whole seconds VORN_LOCK_WAIT gives (0 to 600).
int lockWaitMilliseconds();

// Whether image devices flush at all: VORN_NO_FLUSH set to anything but ""
// or "0" turns it off, for throw-away images where the cost of waiting for
// the medium matters more than what a power cut could leave. Read once.
bool flushingWanted();

// For tests: every transfer and lock goes to `inner`, except the one chosen
// to go wrong. Operations are counted from 1 over the device's life, reads,
// writes, locks and flushes each on their own.
class FaultDevice final : public BlockDevice {
public:
    enum class Operation { read, write, lock, flush };
    enum class Fault {
        fail,     // the operation does nothing and fails
        shorten,  // a transfer moves its first half, then fails; a lock or flush fails
        // A full disk under a sparse image: from this write on, every write
        // that reaches a hole fails (moving what lies before the hole);
        // writes over bytes the store holds already still succeed.
        fillUp,
    };

    explicit FaultDevice(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}

    // Makes operation number n (from 1) of kind `op` go wrong with `fault`.
    void injectAt(Operation op, std::uint64_t n, Fault fault) {
        op_ = op;
        at_ = n;
        fault_ = fault;
    }
    // The byte ranges [first, second) of the store that hold no data yet;
    // without this call the whole store counts as holes. A write that
    // succeeds fills the holes it covers.
    void setHoles(std::vector<std::pair<std::uint64_t, std::uint64_t>> holes) {
        holes_ = std::move(holes);
        holesGiven_ = true;
    }
    std::uint64_t count(Operation op) const { return counts_[static_cast<int>(op)]; }
    // Whether the chosen operation has been reached.
    bool fired() const { return fired_; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) override;
    std::uint64_t size() const override { return inner_->size(); }
    bool flush() override;
    bool lock(bool exclusive) override;
    bool lockExclusively() override { return inner_->lockExclusively(); }
    int lockError() const override { return inner_->lockError(); }
    void unlock() override { inner_->unlock(); }
    bool writable() const override { return inner_->writable(); }
    int descriptor() const override { return inner_->descriptor(); }
    bool cutShort() const override { return inner_->cutShort(); }

private:
    // Counts one operation of kind `op`; true when it is the chosen one.
    bool strikes(Operation op);
    // Where the first hole inside [offset, offset + count) begins, if any.
    std::optional<std::uint64_t> firstHole(std::uint64_t offset, std::uint64_t count) const;
    void fill(std::uint64_t offset, std::uint64_t count);

    std::unique_ptr<BlockDevice> inner_;
    std::uint64_t counts_[4] = {0, 0, 0, 0};
    Operation op_ = Operation::read;
    std::uint64_t at_ = 0;
    Fault fault_ = Fault::fail;
    bool fired_ = false;
    bool full_ = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes_;
    bool holesGiven_ = false;
};

}  // namespace dos
