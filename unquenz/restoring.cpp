#include "unquenz/restoring.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dos/bytes.h"
#include "dos/code_page.h"
#include "dos/directory_entry.h"
#include "dos/fat_codec.h"
#include "dos/short_name.h"
#include "unquenz/host_name.h"
#include "unquenz/long_names.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

// The entry's 11 name bytes with `first` in place of the lost character.
dos::ShortName nameBytes(const RecoveryState& state, std::size_t index, char first) {
    dos::ShortName name;
    std::copy_n(state.directory.bytes.data() + 32 * index, 11, name.begin());
    name[0] = static_cast<std::uint8_t>(first);
    return name;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the directory again, as it is on the drive now. Another program may
// have changed it since it was looked at, even put a new file into the
// erased entry's slot; writing back the sector as it was then would undo
// that. False, with the message, when the entry is no longer the one seen.
bool refreshDirectory(RecoveryState& state, std::size_t index) {
    Directory now;
    const char* problem = nullptr;
    if (!readDirectory(state, state.components, now)) {
        problem = "its directory cannot be read";
    } else {
        const std::uint8_t* seen = state.directory.bytes.data() + 32 * index;
        if (now.entryCount() <= index || !std::equal(seen, seen + 32, now.bytes.data() + 32 * index))
            problem = "its directory entry has changed";
    }
    if (problem != nullptr) {
        std::printf("%s is no longer recoverable: %s.\n", nameWith(state, index, '?').c_str(), problem);
        return false;
    }
    state.directory = std::move(now);
    return true;
}

}  // namespace

bool validFirstCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && u != 0xE5 && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr &&
           !(c >= 'a' && c <= 'z');
}

std::string nameWith(const RecoveryState& state, std::size_t index, char first) {
    const dos::ShortName name = nameBytes(state, index, first);
    return dos::codePage850ToUtf8(dos::shortNameText(name.data()));
}

bool nameTaken(const RecoveryState& state, std::size_t index, char first) {
    const dos::ShortName name = nameBytes(state, index, first);
    const Directory& d = state.directory;
    for (std::size_t i = 0; i < d.entryCount(); ++i) {
        const std::uint8_t* e = d.bytes.data() + 32 * i;
        if (e[0] == 0x00) break;
        if (i == index || e[0] == 0xE5 || (e[11] & 0x0F) == 0x0F || (e[11] & dos::attrVolumeLabel)) continue;
        if (std::equal(name.begin(), name.end(), e)) return true;
    }
    return false;
}

bool restoreInPlace(RecoveryState& state, const Candidate& candidate, char first) {
    if (!refreshDirectory(state, candidate.index)) return false;
    const std::string name = nameWith(state, candidate.index, first);
    if (nameTaken(state, candidate.index, first)) {
        std::printf("A file named %s is already in this directory; not recovered.\n", name.c_str());
        return false;
    }
    // First stage: the chain, in every FAT copy.
    const dos::FatCodec codec(state.layout.fat12());
    std::vector<bool> changed;
    for (std::size_t i = 0; i < candidate.clusters.size(); ++i) {
        const bool last = i + 1 == candidate.clusters.size();
        const auto link = last ? codec.endMark() : static_cast<std::uint16_t>(candidate.clusters[i + 1]);
        setFatValue(state, candidate.clusters[i], link, changed);
    }
    if (!writeFat(state, changed)) {
        std::printf("%s was not recovered: the FAT could not be written.\n", name.c_str());
        return false;
    }
    // Second stage: the long name's entries get their ordinals back, where
    // the first character is the one their checksum was made with and no
    // live entry has that long name now. An interruption here leaves a long
    // name without its entry, which fsck drops harmlessly.
    const std::optional<dos::LongName> longName = erasedLongName(state.directory, candidate.index);
    if (longName && longNameFits(state.directory, candidate.index, static_cast<std::uint8_t>(first), *longName) &&
        !longNameTaken(state.directory, *longName) && !restoreLongNameEntries(state, state.directory, *longName)) {
        for (std::size_t k = 0; k < longName->entryCount; ++k)
            state.directory.bytes[32 * (longName->firstEntry + k)] = dos::deletedMark;
        std::printf("%s was not recovered: its directory entry could not be written.\n", name.c_str());
        return false;
    }
    // Third stage: the entry's first character.
    std::uint8_t* e = state.directory.entry(candidate.index);
    e[0] = static_cast<std::uint8_t>(first);
    const std::uint32_t bps = state.layout.bytesPerSector;
    const std::size_t sector = candidate.index * 32 / bps;
    const std::span<std::uint8_t> bytes(state.directory.bytes.data() + sector * bps, bps);
    if (!writeSectors(state, state.directory.sectors[sector], 1, bytes)) {
        e[0] = 0xE5;
        std::printf("%s was not recovered: its directory entry could not be written.\n", name.c_str());
        return false;
    }
    std::printf("%s recovered.\n", name.c_str());
    return true;
}

bool copyToHost(RecoveryState& state, const Candidate& candidate, char first) {
    const std::string& folder = state.request.hostFolder;
    std::string order(1, first);
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (*c != first) order += *c;
    std::string path;
    std::string name;
    int fd = -1;
    // The long name first, then the 8.3 name with each first character.
    const std::optional<dos::LongName> longName = erasedLongName(state.directory, candidate.index);
    const std::uint8_t* entry = state.directory.entry(candidate.index);
    std::vector<std::string> names;
    if (longName) names.push_back(hostFileName(entry, static_cast<std::uint8_t>(first), &*longName));
    for (char c : order) names.push_back(hostFileName(entry, static_cast<std::uint8_t>(c), nullptr));
    for (const std::string& tried : names) {
        name = tried;
        path = folder + "/" + name;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        std::printf("%s could not be written: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string& wanted = names.front();
    if (name != wanted) std::printf("%s is already in %s; writing %s instead.\n", wanted.c_str(), folder.c_str(), name.c_str());

    const std::uint32_t size = dos::load32(state.directory.bytes.data() + 32 * candidate.index + 28);
    const std::uint32_t bpc = state.layout.bytesPerCluster();
    std::vector<std::uint8_t> cluster(bpc);
    std::uint32_t left = size;
    bool ok = true;
    for (std::uint32_t k : candidate.clusters) {
        if (left == 0) break;
        ok = readSectors(state, state.layout.clusterSector(k), state.layout.sectorsPerCluster, cluster) &&
             writeAll(fd, cluster.data(), std::min(left, bpc));
        if (!ok) break;
        left -= std::min(left, bpc);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // Nothing half-written stays behind.
        ::unlink(path.c_str());
        std::printf("%s could not be written completely; removed.\n", path.c_str());
        return false;
    }
    std::printf("%s copied to %s.\n", name.c_str(), path.c_str());
    return true;
}

}  // namespace unquenz
