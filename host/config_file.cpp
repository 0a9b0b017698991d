// SPDX-License-Identifier: MIT
#include "host/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace dos {

namespace {

// What a file that is not a regular one is, for the message.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

std::string tooLong(unsigned long long size) { return "longer than 1 MiB (" + std::to_string(size) + " bytes)"; }

std::string systemReason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// The null device (character device 1, 3 on Linux): "no configuration", as
// MTOOLSRC=/dev/null is commonly meant. It reads as an empty file.
bool isNullDevice(const struct stat& status) {
    return S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3;
}

}  // namespace

ConfigRead readConfigFile(const std::string& path, ConfigFile& file, std::string& reason) {
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ConfigRead::missing;
        reason = systemReason("cannot open it", errno);
        return ConfigRead::refused;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        reason = systemReason("cannot read it", errno);
        ::close(fd);
        return ConfigRead::refused;
    }
    if (isNullDevice(status)) {
        // Written this moment, as far as anyone can tell: never out of date.
        file.text.clear();
        file.modified = std::time(nullptr);
        ::close(fd);
        return ConfigRead::ok;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = std::string("not a regular file but ") + kindOf(status.st_mode);
        ::close(fd);
        return ConfigRead::refused;
    }
    if (static_cast<unsigned long long>(status.st_size) > configFileLimit) {
        reason = tooLong(static_cast<unsigned long long>(status.st_size));
        ::close(fd);
        return ConfigRead::refused;
    }
    // The file may grow while it is read: one byte past the limit tells.
    file.text.clear();
    file.modified = status.st_mtime;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            reason = systemReason("cannot read it", errno);
            ::close(fd);
            return ConfigRead::refused;
        }
        if (got == 0) break;
        file.text.append(chunk, static_cast<std::size_t>(got));
        if (file.text.size() > configFileLimit) {
            reason = "longer than 1 MiB";
            ::close(fd);
            return ConfigRead::refused;
        }
    }
    ::close(fd);
    return ConfigRead::ok;
}

}  // namespace dos
