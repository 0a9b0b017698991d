// SPDX-License-Identifier: MIT
#include "host/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
