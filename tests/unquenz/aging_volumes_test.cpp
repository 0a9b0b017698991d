// SPDX-License-Identifier: MIT
// unquenz on volumes in use (tests/support/aging_volume.h): FAT12 and FAT16
// volumes aged from seeds, then `unquenz /ALL /TO:` on every live directory
// (erased directories below them are followed) and `unquenz /ALL` in place
// on a copy. Every file brought back is held against every version its
// path had: exact, or wrong; and by its verdict, certain (by the table, an
// empty file) or flagged (a guess).
//
// A certain file with wrong bytes is a fault wherever the volume holds
// evidence of the reuse: another entry on the volume, live or erased (in a
// live directory, or in an erased one read through its table chain or else
// its first cluster), written later than the file, whose extent crosses
// the file's table chain. An entry's extent: a live one's FAT chain; an
// erased file's table chain when the table gives exactly the clusters its
// size needs, else its start cluster and the next ones its size needs while
// they are free; an erased directory's clusters as read here. Where nothing
// on the volume shows the reuse (clusters taken and freed by mtools between
// two quenz runs, as no table can see) the file is counted apart. A certain
// file that holds the version of its name in another folder, its entry
// taken to be in the wrong folder, is a fault wherever it is.
//
// VORN_AGING_SEEDS (default 3) volumes of each kind, VORN_AGING_STEPS
// (default 60) steps each; VORN_AGING_KEEP=FOLDER keeps each aged image
// with the versions of its paths (bench/peer_corpus.py reads them) and the
// commands that made it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ondisk/bytes.h"
#include "tests/support/aging_volume.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::FatImage;
using vorn_test::TestEnvironment;
using vorn_test::aging::Fat;
using vorn_test::aging::History;
using vorn_test::aging::pathKey;

const std::string byTable = "recoverable by the Vorn File Table";
const std::string emptyFile = "recoverable: an empty file";
const std::string guessed = "recoverable only by a guess";

std::size_t fromEnvironment(const char* name, std::size_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? static_cast<std::size_t>(std::atoi(text)) : otherwise;
}

// An entry as this check reads it from the image, with its extent.
struct SeenEntry {
    std::string key;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t stamp = 0;  // DOS date << 16 | time
    bool erased = false;
    std::vector<std::uint32_t> extent;
};

std::uint32_t stampOf(const std::array<std::uint8_t, 32>& e) {
    return std::uint32_t{dos::load16(e.data() + 24)} << 16 | dos::load16(e.data() + 22);
}

// Every entry of the volume, erased directories followed as the comment on
// top says.
class VolumeEntries {
public:
    explicit VolumeEntries(const fs::path& image)
        : image_(image), table_(image_.table()), read_(image_.layout().clusterCount + 2, false) {
        walk(0, {}, "", 0);
        orphans();
    }

    const std::vector<SeenEntry>& entries() const { return entries_; }

    // The table's chain from `start` when it gives exactly `size`'s clusters.
    std::vector<std::uint32_t> tableChain(std::uint32_t start, std::uint32_t size) const {
        const recovery_check::Layout& l = image_.layout();
        if (table_.empty() || size == 0) return {};
        const std::uint32_t needed = (size + l.bytesPerCluster() - 1) / l.bytesPerCluster();
        std::vector<std::uint32_t> chain;
        for (std::uint32_t k = start; l.isCluster(k) && chain.size() < needed; k = link(k)) chain.push_back(k);
        if (chain.size() != needed || link(chain.back()) < l.endMark()) return {};
        return chain;
    }

private:
    // The table's link of cluster k; 0 without a table.
    std::uint32_t link(std::uint32_t k) const {
        const bool fat12 = image_.layout().fat12;
        if (std::uint64_t{k} * (fat12 ? 3 : 4) / 2 + 2 > table_.size()) return 0;
        return recovery_check::linkIn(table_.data(), k, fat12);
    }

    bool isFree(std::uint32_t k) const { return image_.link(k) == 0; }

    // The entries of the clusters given, up to the first never-used one.
    std::vector<recovery_check::Entry> slotsOf(const std::vector<std::uint32_t>& clusters,
                                               const std::string& prefix) const {
        const recovery_check::Layout& l = image_.layout();
        std::vector<recovery_check::Entry> slots;
        for (std::uint32_t k : clusters)
            for (std::uint32_t i = 0; i < l.entriesPerCluster(); ++i) {
                recovery_check::Entry e;
                const std::uint64_t at = l.clusterOffset(k) + 32 * i;
                if (image_.bytes()[at] == 0) return slots;
                std::copy_n(image_.bytes().begin() + static_cast<std::ptrdiff_t>(at), 32, e.bytes.begin());
                e.path = prefix + recovery_check::nameText(e.bytes.data());
                slots.push_back(e);
            }
        return slots;
    }

    // The erased files of every free cluster, not read as a directory's,
    // that reads as directory entries (names of printable bytes, no reserved
    // attribute bits, start clusters of the drive).
    void orphans() {
        const recovery_check::Layout& l = image_.layout();
        for (std::uint32_t k = 2; l.isCluster(k); ++k) {
            if (!isFree(k) || read_[k]) continue;
            const std::vector<recovery_check::Entry> slots = slotsOf({k}, "");
            const auto plausible = [&](const recovery_check::Entry& e) {
                if ((e.attributes() & 0x3F) == 0x0F) return true;
                if ((e.attributes() & 0xC0) != 0 || (e.start() != 0 && !l.isCluster(e.start()))) return false;
                return std::all_of(e.bytes.begin() + 1, e.bytes.begin() + 11, [](std::uint8_t b) { return b >= 0x20; });
            };
            if (slots.empty() || !std::all_of(slots.begin(), slots.end(), plausible)) continue;
            for (const recovery_check::Entry& e : slots)
                if (e.bytes[0] == 0xE5 && (e.attributes() & 0x3F) != 0x0F && !e.isDirectory()) addFile(e, "");
        }
    }

    void addFile(const recovery_check::Entry& e, const std::string& key) {
        const recovery_check::Layout& l = image_.layout();
        SeenEntry s{key, e.start(), e.size(), stampOf(e.bytes), true, {}};
        if (l.isCluster(s.start)) {
            s.extent = tableChain(s.start, s.size);
            if (s.extent.empty())
                for (std::uint32_t k = s.start;
                     l.isCluster(k) && isFree(k) && s.extent.size() * l.bytesPerCluster() < s.size; ++k)
                    s.extent.push_back(k);
        }
        entries_.push_back(s);
    }

    void walk(std::uint32_t cluster, const std::vector<std::uint32_t>& clusters, const std::string& prefix, int depth) {
        if (depth > 8) return;
        const recovery_check::Layout& l = image_.layout();
        for (std::uint32_t k : cluster == 0       ? std::vector<std::uint32_t>{}
                               : clusters.empty() ? image_.chain(cluster)
                                                  : clusters)
            if (l.isCluster(k)) read_[k] = true;
        const std::vector<recovery_check::Entry> slots =
            cluster == 0 || clusters.empty() ? image_.directory(cluster, prefix) : slotsOf(clusters, prefix);
        for (const recovery_check::Entry& e : slots) {
            if ((e.attributes() & 0x3F) == 0x0F || e.isDotEntry() || (e.attributes() & 0x08)) continue;
            SeenEntry s{pathKey(e.path), e.start(), e.size(), stampOf(e.bytes), e.bytes[0] == 0xE5, {}};
            if (!l.isCluster(s.start)) {
                entries_.push_back(s);
                continue;
            }
            if (!s.erased) {
                s.extent = image_.chain(s.start);
                entries_.push_back(s);
                if (e.isDirectory()) walk(s.start, {}, e.path + "/", depth + 1);
                continue;
            }
            if (e.isDirectory()) {
                if (isFree(s.start) && image_.bytes()[l.clusterOffset(s.start)] == '.') {
                    s.extent = {s.start};
                    // The table's chain, where its clusters are all free.
                    std::vector<std::uint32_t> chain;
                    for (std::uint32_t k = s.start; l.isCluster(k) && isFree(k) && chain.size() < 64; k = link(k))
                        chain.push_back(k);
                    if (!table_.empty() && chain.size() > 1 && link(chain.back()) >= l.endMark()) s.extent = chain;
                    entries_.push_back(s);
                    walk(s.start, s.extent, e.path + "/", depth + 1);
                } else {
                    entries_.push_back(s);
                }
                continue;
            }
            addFile(e, s.key);
        }
    }

    FatImage image_;
    Bytes table_;
    std::vector<bool> read_;  // by cluster: read as a directory's
    std::vector<SeenEntry> entries_;
};

// What became of the files brought back, summed.
struct Counts {
    std::size_t certainExact = 0;
    std::size_t flaggedExact = 0;
    std::size_t flaggedWrong = 0;
    std::size_t certainMisplaced = 0;    // a fault: another path's file
    std::size_t certainWrongShown = 0;   // a fault: the volume shows the reuse
    std::size_t certainWrongUnseen = 0;  // nothing on the volume shows it
    std::size_t unmatched = 0;           // no listing line for the file
    std::size_t listed = 0;              // erased files listed
    std::vector<std::string> faults;
    std::vector<std::string> unseen;  // the certain wrong ones that nothing on the volume shows
};

// A file brought back, and its listing line's verdict.
struct Brought {
    std::string key;
    std::uint32_t size;
    std::uint32_t stamp;
    Bytes bytes;
    bool orphan = false;  // in the folder of a directory cluster that no directory holds: its path is unknown
};

// The key of `relative`, a path below the live directory `folder`.
std::string keyIn(const std::string& folder, const std::string& relative) {
    return folder.empty() ? pathKey(relative) : pathKey(folder) + "/" + pathKey(relative);
}

using Listing = std::map<std::tuple<std::string, std::uint32_t, std::uint32_t>, std::string>;

// The listing lines of a run on folder `folder`: by path key, size and DOS
// date and time (to the minute, as shown), the verdict.
void readListing(const std::string& out, const std::string& folder, Listing& listing) {
    static const std::regex line(R"(^(\S+) +(\d+)  (\d\d)-(\d\d)-(\d{4}) +(\d+):(\d\d)  (.+)$)");
    std::istringstream in(out);
    std::smatch m;
    for (std::string text; std::getline(in, text);) {
        if (!std::regex_match(text, m, line)) continue;
        const auto number = [&](int i) { return static_cast<std::uint32_t>(std::stoul(m[i])); };
        const std::uint32_t date = (number(5) - 1980) << 9 | number(3) << 5 | number(4);
        const std::uint32_t time = number(6) << 11 | number(7) << 5;
        listing[{keyIn(folder, m[1].str()), number(2), date << 16 | time}] = m[8];
    }
}

class Judgement {
public:
    Judgement(const History& history, const VolumeEntries& volume) : history_(history), volume_(volume) {}

    void count(const Brought& b, const Listing& listing, Counts& counts) const {
        const auto version = history_.versions.find(b.key);
        const bool exact =
            (version != history_.versions.end() && version->second.count(b.bytes) != 0) || (b.orphan && misplaced(b));
        const auto how = listing.find({b.key, b.size, b.stamp & ~0x1Fu});
        if (how == listing.end()) ++counts.unmatched;
        const bool certain = how == listing.end() || how->second == byTable || how->second == emptyFile;
        if (!certain) {
            (exact ? counts.flaggedExact : counts.flaggedWrong) += 1;
        } else if (exact) {
            ++counts.certainExact;
        } else if (misplaced(b)) {
            ++counts.certainMisplaced;
            counts.faults.push_back(b.key + " (in the wrong folder)");
        } else if (shown(b)) {
            ++counts.certainWrongShown;
            counts.faults.push_back(b.key);
        } else {
            ++counts.certainWrongUnseen;
            counts.unseen.push_back(b.key);
        }
    }

private:
    // The bytes are a version that a path of the same name in another folder
    // held: that file, its entry taken to be in the wrong folder.
    bool misplaced(const Brought& b) const {
        const auto nameOf = [](const std::string& key) { return key.substr(key.rfind('/') + 1); };
        for (const auto& [key, contents] : history_.versions)
            if (key != b.key && nameOf(key) == nameOf(b.key) && contents.count(b.bytes) != 0) return true;
        return false;
    }

    // A later entry's extent crosses the table chain of the erased entry
    // brought back.
    bool shown(const Brought& b) const {
        for (const SeenEntry& e : volume_.entries()) {
            if (!e.erased || e.key != b.key || e.size != b.size || e.stamp != b.stamp) continue;
            const std::vector<std::uint32_t> chain = volume_.tableChain(e.start, e.size);
            for (const SeenEntry& later : volume_.entries()) {
                if (later.stamp <= e.stamp) continue;
                for (std::uint32_t k : later.extent)
                    if (std::find(chain.begin(), chain.end(), k) != chain.end()) return true;
            }
        }
        return false;
    }

    const History& history_;
    const VolumeEntries& volume_;
};

std::uint32_t dosStampOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    std::tm t{};
    const std::time_t when = st.st_mtime;
    ::localtime_r(&when, &t);
    const std::uint32_t date = static_cast<std::uint32_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    return date << 16 | time;
}

std::string dosFolder(const std::string& letter, const std::string& folder) {
    std::string path = letter + ":\\" + folder;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string summary(const char* how, const Counts& c) {
    std::ostringstream out;
    out << how << ": exact " << c.certainExact + c.flaggedExact << " (certain " << c.certainExact << ", flagged "
        << c.flaggedExact << "), flagged wrong " << c.flaggedWrong << ", certain wrong "
        << c.certainWrongShown + c.certainMisplaced << " where the volume shows the reuse, " << c.certainWrongUnseen
        << " where nothing shows it; " << c.listed << " erased files listed";
    for (const std::string& key : c.unseen) out << "\n    certain, wrong, nothing shows it: " << key;
    return out.str();
}

struct AgingCase {
    Fat fat;
    std::uint32_t seed;
};

std::vector<AgingCase> agingCases() {
    std::vector<AgingCase> cases;
    const std::size_t seeds = fromEnvironment("VORN_AGING_SEEDS", 3);
    for (Fat fat : {Fat::fat12, Fat::fat16})
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) cases.push_back({fat, seed});
    return cases;
}

std::string caseLabel(const ::testing::TestParamInfo<AgingCase>& info) {
    return std::string(info.param.fat == Fat::fat12 ? "Fat12" : "Fat16") + "Seed" + std::to_string(info.param.seed);
}

// Keeps the aged image and, beside it, every version of every path (one
// file each) and a list: "key<TAB>file" per version, "live<TAB>path" per
// live file, "folder<TAB>path" per live directory.
void keep(const fs::path& image, const History& history, const std::string& label) {
    const char* folder = std::getenv("VORN_AGING_KEEP");
    if (folder == nullptr || *folder == '\0') return;
    const fs::path into = fs::path(folder) / label;
    fs::create_directories(into);
    fs::copy_file(image, into / "volume.img", fs::copy_options::overwrite_existing);
    std::ofstream list(into / "versions.txt");
    std::size_t n = 0;
    for (const auto& [key, contents] : history.versions)
        for (const Bytes& bytes : contents) {
            const std::string name = "v" + std::to_string(++n) + ".bin";
            vorn_test::writeBytes(into / name, bytes);
            list << "version\t" << key << '\t' << name << '\n';
        }
    for (const auto& [path, bytes] : history.live) list << "live\t" << path << '\n';
    for (const std::string& d : history.liveDirectories) list << "folder\t" << d << '\n';
    std::ofstream log(into / "steps.txt");
    for (const std::string& line : history.log) log << line << '\n';
}

class AgingVolumes : public ::testing::TestWithParam<AgingCase> {};

TEST_P(AgingVolumes, NoCertainFileHoldsBytesThatTheVolumeShowsWereReused) {
    TestEnvironment env;
    const fs::path image = env.path("aged.img");
    const History history = vorn_test::aging::ageVolume(env, image, GetParam().fat, GetParam().seed,
                                                        fromEnvironment("VORN_AGING_STEPS", 60));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(vorn_test::fsck(image).exitCode, 0) << "the aged volume is not clean";
    keep(image, history, caseLabel({GetParam(), 0}));
    const VolumeEntries volume(image);
    const Judgement judgement(history, volume);

    // Copies.
    Counts copies;
    for (std::size_t n = 0; n < history.liveDirectories.size(); ++n) {
        const std::string& folder = history.liveDirectories[n];
        const fs::path out = env.path("to" + std::to_string(n));
        fs::create_directory(out);
        const vorn_test::ProcessResult r = env.run(
            {vorn_test::programPath("unquenz").string(), dosFolder("A", folder), "/ALL", "/TO:" + out.string()});
        Listing listing;
        readListing(r.out, folder, listing);
        copies.listed += listing.size();
        for (const auto& f : fs::recursive_directory_iterator(out)) {
            if (!f.is_regular_file()) continue;
            const std::string relative = fs::relative(f.path(), out).string();
            const Bytes bytes = vorn_test::readBytes(f.path());
            // A directory cluster that no directory holds: its files are
            // listed as "?\NAME" and go into a folder named by the cluster.
            static const std::regex orphanFolder(R"(^.CLUSTER\d+/([^/]+)$)");
            std::smatch m;
            const bool orphan = std::regex_match(relative, m, orphanFolder);
            judgement.count({orphan ? pathKey(m[1].str()) : keyIn(folder, relative),
                             static_cast<std::uint32_t>(bytes.size()), dosStampOf(f.path()), bytes, orphan},
                            listing, copies);
        }
    }

    // In place, on a copy.
    Counts inPlace;
    const fs::path copy = env.path("copy.img");
    fs::copy_file(image, copy);
    env.addDrive('b', copy);
    Listing listing;
    for (const std::string& folder : history.liveDirectories)
        readListing(env.run({vorn_test::programPath("unquenz").string(), dosFolder("B", folder), "/ALL"}).out, folder,
                    listing);
    inPlace.listed = listing.size();
    EXPECT_EQ(vorn_test::fsck(copy).exitCode, 0) << "the volume restored in place is not clean";
    const FatImage after(copy);
    for (const recovery_check::Entry& e : after.files()) {
        if (history.live.count(e.path) != 0 || e.path == "VORNFILE.TAB") continue;
        judgement.count({pathKey(e.path), e.size(), stampOf(e.bytes), after.contentOf(e)}, listing, inPlace);
    }

    std::printf("%s: %zu steps, %zu quenz runs\n  %s\n  %s\n", caseLabel({GetParam(), 0}).c_str(), history.steps,
                history.quenzRuns, summary("/TO:", copies).c_str(), summary("in place", inPlace).c_str());
    for (const Counts* c : {&copies, &inPlace}) {
        EXPECT_EQ(c->certainWrongShown + c->certainMisplaced, 0U)
            << "certain, with wrong bytes: " << ::testing::PrintToString(c->faults);
        EXPECT_EQ(c->unmatched, 0U) << "files brought back without a listing line";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeded, AgingVolumes, ::testing::ValuesIn(agingCases()), caseLabel);

}  // namespace
