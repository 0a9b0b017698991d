// SPDX-License-Identifier: MIT
#include "vornfs/mount_options.h"

#include <cerrno>
#include <cstdlib>

namespace vornfs {

namespace {

// A number as the drive table reads one: decimal, 0x hexadecimal or 0 octal.
bool parseNumber(const std::string& text, std::uint64_t& value) {
    // strtoull takes a leading minus and wraps the result, so "-1" would come back as the largest
    // 64-bit number; a leading sign is refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be used up: "12k" stops at the k and is refused, while "0x10" gives 16
    // and "010" gives 8.
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    value = v;
    return true;
}

// Base 8 with or without a leading zero, so "22" and "022" both give 18. A digit 8 or 9 stops the
// reading and fails, as does a value beyond the nine permission bits.
bool parseOctal(const std::string& text, std::uint64_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 8);
    if (errno != 0 || end == nullptr || *end != '\0' || v > 0777) return false;
    value = v;
    return true;
}

// One option of an -o list.
bool takeOption(const std::string& option, MountOptions& options, std::string& error) {
    const std::size_t eq = option.find('=');
    // Without an equals sign eq is npos and the key is the whole option.
    const std::string key = option.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
    // Kept apart from an empty value: "uid" alone ends up as an unknown option, while "uid="
    // reaches parseNumber and is reported as a bad value.
    const bool hasValue = eq != std::string::npos;
    std::uint64_t n = 0;
    auto bad = [&] {
        error = "bad value for option '" + key + "': '" + value + "'";
        return false;
    };
    // ro and rw set the same field, so the later one wins.
    if (key == "ro" && !hasValue)
        options.readOnly = true;
    else if (key == "rw" && !hasValue)
        options.readOnly = false;
    else if (key == "allow_other" && !hasValue)
        options.allowOther = true;
    else if (key == "create_table" && !hasValue)
        options.createTable = true;
    else if (key == "unprotected" && !hasValue)
        options.unprotected = true;
    else if (key == "uid" && hasValue) {
        // The limit keeps the cast from cutting off high bits and leaves out 0xFFFFFFFF, which as
        // a uid_t is -1, the value chown reads as "leave unchanged".
        if (!parseNumber(value, n) || n > 0xFFFFFFFEu) return bad();
        options.uid = static_cast<uid_t>(n);
    } else if (key == "gid" && hasValue) {
        if (!parseNumber(value, n) || n > 0xFFFFFFFEu) return bad();
        options.gid = static_cast<gid_t>(n);
    } else if (key == "umask" && hasValue) {
        if (!parseOctal(value, n)) return bad();
        options.umask = static_cast<mode_t>(n);
    } else if (key == "offset" && hasValue) {
        if (!parseNumber(value, n)) return bad();
        options.offset = n;
    } else if (key == "partition" && hasValue) {
        if (!parseNumber(value, n) || n < 1 || n > 4) return bad();
        options.partition = static_cast<int>(n);
    } else {
        error = "unknown option '" + option + "'";
        return false;
    }
    return true;
}

// Applies the options from left to right and stops at the first bad one; those before it stay set
// in options.
bool takeOptionList(const std::string& list, MountOptions& options, std::string& error) {
    std::size_t start = 0;
    // start may equal the size: after "ro," it is 3, the last piece is empty and skipped, and the
    // missing comma ends the loop.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!one.empty() && !takeOption(one, options, error)) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

// Options and operands may be mixed in any order, since operands are only collected here and
// counted at the end. On false, options may already be partly filled in.
bool parseMountOptions(const std::vector<std::string>& arguments, MountOptions& options, std::string& error) {
    std::vector<std::string> operands;
    bool onlyOperands = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // The empty test guards a[0] and makes an empty argument an operand.
        if (onlyOperands || a.empty() || a[0] != '-') {
            operands.push_back(a);
        } else if (a == "--") {
            onlyOperands = true;
        } else if (a == "-f") {
            options.foreground = true;
        } else if (a == "-d") {
            options.debug = true;
            options.foreground = true;
        } else if (a == "-s") {
            // The loop is single-threaded anyway.
        } else if (a == "-o") {
            if (i + 1 == arguments.size()) {
                error = "option '-o' needs a list of options";
                return false;
            }
            // The next argument is taken as the list whatever it starts with, and the increment
            // keeps the loop from reading it again.
            if (!takeOptionList(arguments[++i], options, error)) return false;
        } else if (a.rfind("-o", 0) == 0) {
            // The joined form, as in "-oro,uid=5"; a lone "-o" was caught above, so the list
            // starts at the third character.
            if (!takeOptionList(a.substr(2), options, error)) return false;
        } else if (a == "-h") {
            options.help = true;
            // Returns before the operands are counted, so callers must look at options.help before
            // they use source or mountPoint.
            return true;
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (operands.size() != 2) {
        error = operands.size() < 2 ? "a drive or image and a mount point are needed" : "too many arguments";
        return false;
    }
    options.source = operands[0];
    options.mountPoint = operands[1];
    return true;
}

// A string literal, valid for the whole run and not to be freed. Nothing ties it to takeOption, so
// a new option has to be added in both places.
const char* usageText() {
    return "Usage: vornfs [options] X:|IMAGE MOUNTPOINT\n"
           "Mounts a FAT12, FAT16 or FAT32 volume as a folder; every file removed\n"
           "through it has its cluster chain recorded in VORNFILE.TAB first, so that\n"
           "unquenz can bring it back. End the mount with: fusermount3 -u MOUNTPOINT\n"
           "\n"
           "  -f                 stay in the foreground\n"
           "  -d                 print every request (implies -f)\n"
           "  -s                 one thread (always so; taken for FUSE's sake)\n"
           "  -o ro              mount read-only (-o rw: read-write, the default)\n"
           "  -o uid=N,gid=N     the owner and group the files show\n"
           "  -o umask=OCTAL     permission bits taken away (default: the process's umask)\n"
           "  -o allow_other     let other users in\n"
           "  -o offset=N        the volume starts N bytes into the image\n"
           "  -o partition=N     the volume is primary partition N (1-4) of the image\n"
           "  -o create_table    build the recovery table when the volume has none\n"
           "  -o unprotected     mount read-write without a recovery table\n"
           "  -h, --help         this text\n"
           "  --version          the version and licence\n";
}

}  // namespace vornfs
