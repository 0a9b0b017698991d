// SPDX-License-Identifier: MIT
#include "tests/support/aging_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>

namespace vorn_test::aging {

namespace fs = std::filesystem;

// Drops the first character of each path component and puts the rest in capitals, since deletion
// on FAT overwrites the first byte of the name in the entry. "SUB/QF007.DAT" becomes
// "UB/F007.DAT". Either slash separates, and empty components are skipped, so leading or doubled
// slashes change nothing.
std::string pathKey(const std::string& path) {
    std::string key;
    std::string component;
    const auto flush = [&] {
        if (component.empty()) return;
        if (!key.empty()) key += '/';
        for (std::size_t i = 1; i < component.size(); ++i)
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(component[i])));
        component.clear();
    };
    for (char c : path) {
        if (c == '/' || c == '\\')
            flush();
        else
            component += c;
    }
    flush();
    return key;
}

namespace {

// 2024-01-01 00:00 UTC: the first step's date; each later step one minute on.
constexpr std::int64_t firstStepTime = 1704067200;

struct Shape {
    std::vector<std::string> mkfs;
    std::uint64_t kib;
    std::uint32_t bytesPerCluster;
    std::uint32_t mostClusters;  // a file's largest size, in clusters
    std::uint64_t room;          // live bytes beyond which the steps delete rather than write
};

// bytesPerCluster has to agree with the mkfs arguments: "-s 4" is four sectors of 512 bytes, hence
// 2048. With 24 clusters at most, a file reaches 12,288 bytes on FAT12 and 49,152 on FAT16. `room`
// is about half the volume, because a step that starts below it may still write many files.
Shape shapeOf(Fat fat) {
    if (fat == Fat::fat12) return Shape{{"-F", "12"}, 1440, 512, 24, 700 * 1024};
    return Shape{{"-F", "16", "-s", "4"}, 16384, 2048, 24, 8 * 1024 * 1024};
}

// The root is the empty string, so a file there has no leading slash; filesIn and move split paths
// by the same rule.
std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Runs random steps on the image and keeps a model of what should be on it: live_ has the bytes of
// the files present, gone_ the paths deleted, history_ the versions, folders and log. Each method
// that changes the volume must change the model too, since later steps pick their files and
// folders from it. The choices come from random_, so one more or one fewer draw shifts those after
// it.
class Ager {
public:
    // The root goes in first and stays at index 0: fillByTurns and removeTree start from index 1
    // to leave it out, and someFolder relies on the list not being empty.
    Ager(TestEnvironment& env, Fat fat, std::uint32_t seed) : env_(env), shape_(shapeOf(fat)), random_(seed) {
        history_.liveDirectories.push_back("");
    }

    void format(const fs::path& image) {
        // Only the file name goes to makeImage, while the drive is mapped to the whole path, so
        // both must lead to the same file.
        env_.makeImage(image.filename().string(), shape_.mkfs, shape_.kib);
        env_.addDrive('a', image);
        // Half the volumes have the table from the start; the others get it
        // from their first erase.
        if (below(2) == 0) quenz({"A:\\NONE.TXT"}, "", false);
        for (unsigned n = 2 + below(4); n > 0; --n) makeFolder();
    }

    // `late`: in the last third of the volume's life, where erasing weighs
    // more (what is erased early is mostly written over by the end).
    void step(bool late) {
        // Counted before the work, so that the dates and log lines of this step carry its own
        // number.
        ++history_.steps;
        const bool full = liveBytes() > shape_.room;
        // What a step does, by weight.
        const std::vector<std::pair<unsigned, std::function<void()>>> kinds{
            {full   ? 0U
             : late ? 14U
                    : 30U,
             [this] { writeFiles(); }},
            {full ? 0U : 8U, [this] { writeFragmented(); }},
            {full ? 0U : 4U, [this] { fillByTurns(); }},
            {12, [this] { rewrite(); }},
            {12, [this] { deleteWithMtools(); }},
            {late ? 30U : 14U, [this] { eraseWithQuenz(); }},
            {6, [this] { makeFolder(); }},
            {late ? 8U : 4U, [this] { removeTree(); }},
            {6, [this] { move(); }},
            {2, [this] { removeTable(); }},
        };
        // The weights need not add up to 100: an early step has 98 in all, or 56 when the volume
        // is full. The kinds that do not depend on `full` keep the total above zero.
        unsigned total = 0;
        for (const auto& kind : kinds) total += kind.first;
        unsigned draw = below(total);
        // Walks the weights until the draw falls inside one. Early and not full, a draw of 40
        // loses 30, then 8, and the 2 left is under 4, so fillByTurns runs. A weight of 0 cannot
        // be chosen, as no unsigned draw is below it.
        for (const auto& kind : kinds) {
            if (draw < kind.first) {
                kind.second();
                return;
            }
            draw -= kind.first;
        }
    }

    // Moves history_ out, so the Ager is not to be used afterwards.
    History finish() {
        history_.live.clear();
        for (const auto& [path, content] : live_) history_.live[path] = content;
        return std::move(history_);
    }

private:
    // Gives 0 to n - 1, and 0 for n == 0 without drawing. A caller that uses the result as an
    // index must itself make sure that there is something to index.
    unsigned below(std::size_t n) { return n == 0 ? 0 : static_cast<unsigned>(random_() % n); }

    // Counts content, not clusters: a file of one byte adds 1 although it takes a whole cluster,
    // and folders add nothing.
    std::uint64_t liveBytes() const {
        std::uint64_t n = 0;
        for (const auto& [path, content] : live_) n += content.size();
        return n;
    }

    // The step count is also the clock, one minute each: step 2 gives 1704067320. Methods that
    // raise history_.steps midway do so to date their next writes later, so the count can exceed
    // the steps asked of ageVolume.
    std::string now() const { return std::to_string(firstStepTime + 60 * static_cast<std::int64_t>(history_.steps)); }

    void note(const std::vector<std::string>& argv) {
        std::string line = std::to_string(history_.steps);
        for (const std::string& a : argv) line += " " + a;
        history_.log.push_back(line);
    }

    // Logs the command before running it, so a failed one is in the log too. A failure is reported
    // to the test but does not stop it; put, putMany, move and the mdel callers then leave the
    // model as it was.
    bool mtool(std::vector<std::string> argv, const std::string& input = "") {
        note(argv);
        const ProcessResult r = env_.run(argv, input, {"SOURCE_DATE_EPOCH=" + now()});
        if (r.exitCode != 0) {
            std::string line;
            for (const std::string& a : argv) line += a + " ";
            ADD_FAILURE() << line << "failed (" << r.exitCode << "): " << r.out << r.err;
            return false;
        }
        return true;
    }

    // `erases`: the name matches files, which must be erased.
    void quenz(const std::vector<std::string>& arguments, const std::string& input, bool erases = true) {
        std::vector<std::string> argv{programPath("quenz").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        note(argv);
        const ProcessResult r = env_.run(argv, input, {"COMSPEC=" + programPath("command.com").string()});
        // A name that matches nothing may end with another exit code, which is accepted when
        // `erases` is false.
        if (erases && r.exitCode != 0) ADD_FAILURE() << "quenz " << arguments.front() << " failed: " << r.out << r.err;
        ++history_.quenzRuns;
    }

    // The serial keeps new names apart even once the first letter is lost: "QF007.DAT" and
    // "AF008.DAT" still differ as "F007.DAT" and "F008.DAT". The name part fits eight characters
    // up to serial 999,999.
    std::string newName(char kind, bool extension) {
        char text[16];
        std::snprintf(text, sizeof text, "%c%c%03u", static_cast<char>('A' + below(26)), kind, ++serial_);
        return std::string(text) + (extension ? ".DAT" : "");
    }

    // Takes one draw for each byte, so a change of a file's size also changes the steps that
    // follow.
    Bytes content(std::uint64_t size) {
        Bytes b(size);
        for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(random_());
        return b;
    }

    // From 1 byte to the largest size, so no empty file is written.
    std::uint64_t someSize() { return 1 + below(std::size_t{shape_.mostClusters} * shape_.bytesPerCluster); }

    // Writes `content` as `path` (mcopy -o); the version is kept.
    bool put(const std::string& path, const Bytes& bytes) {
        // One local file serves for each put; its name does not reach the volume, as mcopy is
        // given the full target path.
        const fs::path local = env_.path("aging-put.tmp");
        writeBytes(local, bytes);
        if (!mtool({"mcopy", "-o", "-D", "o", local.string(), "a:/" + path})) return false;
        // An overwritten file loses its old bytes here, while the versions under its key keep
        // them.
        live_[path] = bytes;
        history_.versions[pathKey(path)].insert(bytes);
        return true;
    }

    std::string someFolder() { return history_.liveDirectories[below(history_.liveDirectories.size())]; }

    // Direct children only: "AB/CD.DAT" belongs to "AB", and a path without a slash to the root.
    // The result is a copy, so callers can forget files while looping over it.
    std::vector<std::string> filesIn(const std::string& folder) const {
        std::vector<std::string> out;
        for (const auto& [path, content] : live_)
            if (path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/')) == folder)
                out.push_back(path);
        return out;
    }

    // live_ must not be empty, or the end iterator would be dereferenced; the callers check this
    // first.
    std::string someLiveFile() {
        auto it = live_.begin();
        std::advance(it, below(live_.size()));
        return it->first;
    }

    // `path` must not refer to the key inside live_, which the erase destroys before the path is
    // copied to gone_.
    void forget(const std::string& path) {
        live_.erase(path);
        gone_.push_back(path);
    }

    // One to three files into one folder; now and then under a name that a
    // deleted file had there, so that a path holds several versions.
    void writeFiles() {
        const std::string folder = someFolder();
        for (unsigned n = 1 + below(3); n > 0; --n) {
            std::string path = joined(folder, newName('F', true));
            // One file in four looks for an old name, oldest deletion first, and takes each
            // fitting one with a chance of one half. It must lie directly in the folder: for "AB",
            // the path "AB/CD/X.DAT" has another slash after "AB/" and is passed over. gone_ keeps
            // paths that were written again, hence the check against live_. With no match the new
            // name stands.
            if (below(4) == 0)
                for (const std::string& old : gone_)
                    if (old.rfind(folder.empty() ? "" : folder + "/", 0) == 0 &&
                        old.find('/', folder.empty() ? 0 : folder.size() + 1) == std::string::npos &&
                        live_.count(old) == 0 && below(2) == 0) {
                        path = old;
                        break;
                    }
            put(path, content(someSize()));
        }
    }

    // Spacers of one or two clusters, every other one deleted by mtools a
    // minute later, and a file written over the gaps they leave.
    void writeFragmented() {
        const std::string folder = someFolder();
        std::vector<std::string> spacers;
        for (unsigned n = 4 + below(4); n > 0; --n) {
            spacers.push_back(joined(folder, newName('S', true)));
            put(spacers.back(), content(shape_.bytesPerCluster * (1 + below(2))));
        }
        // Moves the clock on, so the deletions and the last file are dated after the spacers.
        ++history_.steps;
        std::uint64_t gaps = 0;
        for (std::size_t i = 0; i < spacers.size(); i += 2) {
            // Read before forget, which takes the entry out of live_.
            gaps += live_[spacers[i]].size();
            if (mtool({"mdel", "a:/" + spacers[i]})) forget(spacers[i]);
        }
        // The spacers are whole clusters, so at least one byte more than the gaps cannot fit in
        // them alone. With gaps of 2,048 bytes on FAT12 the file has 2,049 to 4,096 bytes, that is
        // 5 to 8 clusters.
        put(joined(folder, newName('G', true)), content(gaps + 1 + below(4 * shape_.bytesPerCluster)));
    }

    // New files into `folder` with one mcopy; the versions are kept.
    void putMany(const std::string& folder, const std::vector<std::pair<std::string, Bytes>>& files) {
        // Emptied for each batch, so files of an earlier one do not pile up.
        const fs::path local = env_.path("aging-batch");
        fs::remove_all(local);
        fs::create_directory(local);
        std::vector<std::string> argv{"mcopy", "-o", "-D", "o"};
        for (const auto& [name, bytes] : files) {
            writeBytes(local / name, bytes);
            argv.push_back((local / name).string());
        }
        argv.push_back("a:/" + folder + "/");
        if (!mtool(argv)) return;
        for (const auto& [name, bytes] : files) {
            live_[joined(folder, name)] = bytes;
            history_.versions[pathKey(joined(folder, name))].insert(bytes);
        }
    }

    // Two or three folders filled by turns, a minute apart, each turn about
    // half a directory cluster of small files: the folders grow into
    // clusters between each other's.
    void fillByTurns() {
        std::vector<std::string> folders;
        // Starts after the root, whose directory has a fixed size on FAT12 and FAT16 and cannot
        // grow into clusters.
        for (std::size_t i = 1; i < history_.liveDirectories.size(); ++i)
            if (below(2) == 0 && folders.size() < 3) folders.push_back(history_.liveDirectories[i]);
        if (folders.size() < 2) return;
        // A directory entry has 32 bytes: 16 entries to a cluster on FAT12, 64 on FAT16. A turn
        // thus writes 4 to 11 files on the first and 16 to 47 on the second.
        const unsigned perCluster = shape_.bytesPerCluster / 32;
        for (unsigned turn = 0; turn < 3; ++turn)
            for (const std::string& folder : folders) {
                ++history_.steps;
                std::vector<std::pair<std::string, Bytes>> files;
                for (unsigned n = perCluster / 4 + below(perCluster / 2); n > 0; --n)
                    files.emplace_back(newName('T', true), content(1 + below(2 * shape_.bytesPerCluster)));
                putMany(folder, files);
            }
    }

    // The path stays live, so it does not go to gone_. This kind is drawn on a full volume too,
    // and the new size may be larger than the old.
    void rewrite() {
        if (live_.empty()) return;
        put(someLiveFile(), content(someSize()));
    }

    void deleteWithMtools() {
        for (unsigned n = 1 + below(2); n > 0 && !live_.empty(); --n) {
            const std::string path = someLiveFile();
            if (mtool({"mdel", "a:/" + path})) forget(path);
        }
    }

    // One file by its name, or now and then every file of a folder.
    void eraseWithQuenz() {
        if (live_.empty()) return;
        if (below(4) == 0) {
            const std::string folder = someFolder();
            const std::vector<std::string> erased = filesIn(folder);
            // The "Y" answers the question that a wildcard for everything brings. Files in
            // subfolders are not matched by filesIn and stay in the model.
            quenz({"A:\\" + backslashed(joined(folder, "*.*"))}, "Y\n", !erased.empty());
            for (const std::string& path : filesIn(folder)) forget(path);
            return;
        }
        const std::string path = someLiveFile();
        quenz({"A:\\" + backslashed(path)}, "");
        forget(path);
    }

    void makeFolder() {
        const std::string above = someFolder();
        // Two slashes mean a folder already three levels down, such as "A/B/C"; nothing is made
        // below it, and the step passes without effect.
        if (std::count(above.begin(), above.end(), '/') >= 2) return;
        const std::string folder = joined(above, newName('D', false));
        if (mtool({"mmd", "a:/" + folder})) history_.liveDirectories.push_back(folder);
    }

    // A folder and everything in it: erased through quenz folder by folder,
    // the deepest first, each removed with mrd; or deleted by mdeltree,
    // without a record.
    void removeTree() {
        if (history_.liveDirectories.size() < 2) return;
        // A copy, since the list it comes from shrinks in the loop below.
        const std::string top = history_.liveDirectories[1 + below(history_.liveDirectories.size() - 1)];
        std::vector<std::string> tree;
        // The slash in the prefix keeps a sibling out: "QD100/" does not match "QD1000".
        for (const std::string& d : history_.liveDirectories)
            if (d == top || d.rfind(top + "/", 0) == 0) tree.push_back(d);
        // More slashes first, because mrd removes only an empty folder, so subfolders must go
        // before the one that holds them.
        std::sort(tree.begin(), tree.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
        });
        const bool throughQuenz = below(3) != 0;
        if (!throughQuenz) mtool({"mdeltree", "a:/" + top});
        for (const std::string& d : tree) {
            if (throughQuenz) {
                if (!filesIn(d).empty()) quenz({"A:\\" + backslashed(joined(d, "*.*"))}, "Y\n");
                mtool({"mrd", "a:/" + d});
            }
            // Not sent to gone_, as the folder is gone and writeFiles looks for old names only in
            // live ones. The versions remain in the history.
            for (const std::string& path : filesIn(d)) live_.erase(path);
            history_.liveDirectories.erase(
                std::find(history_.liveDirectories.begin(), history_.liveDirectories.end(), d));
        }
    }

    // Into another folder under its name, or renamed where it is.
    void move() {
        if (live_.empty()) return;
        const std::string from = someLiveFile();
        // Splits the path at its last slash: "AB/CD.DAT" gives "CD.DAT" and "AB". In the root the
        // name is the whole path and the folder is empty.
        const std::string name = from.substr(from.rfind('/') == std::string::npos ? 0 : from.rfind('/') + 1);
        const std::string folder = from.substr(0, from.size() - name.size() - (from.size() > name.size() ? 1 : 0));
        const std::string elsewhere = someFolder();
        // Falls back to a new name in the same folder when the draw gives that folder again or the
        // other one has a live file of this name, so the move overwrites nothing.
        const std::string to = elsewhere != folder && live_.count(joined(elsewhere, name)) == 0
                                   ? joined(elsewhere, name)
                                   : joined(folder, newName('R', true));
        if (!mtool({"mmove", "a:/" + from, "a:/" + to})) return;
        // Copied before forget erases the entry. The bytes then count as a version under the new
        // key as well as the old.
        const Bytes bytes = live_[from];
        forget(from);
        live_[to] = bytes;
        history_.versions[pathKey(to)].insert(bytes);
    }

    // The exit code is not looked at, because the volume may have no table at this point.
    void removeTable() {
        note({"ulmek", "A:"});
        env_.run({programPath("ulmek").string(), "A:"}, "Y\n");
    }

    TestEnvironment& env_;
    Shape shape_;
    std::mt19937 random_;
    History history_;
    // Ordered by path, so that an index drawn by someLiveFile picks the same file for the same
    // contents of the map.
    std::map<std::string, Bytes> live_;
    std::vector<std::string> gone_;
    unsigned serial_ = 0;
};

}  // namespace

// With 0 steps the volume is only formatted and given its first folders. The image must be on
// drive A through `env`, which format sees to before the first step.
History ageVolume(TestEnvironment& env, const fs::path& image, Fat fat, std::uint32_t seed, std::size_t steps) {
    Ager ager(env, fat, seed);
    ager.format(image);
    // Whole numbers for "the last third": of 100 steps, i = 67 is the first late one, as 201 >=
    // 200, which leaves 33.
    for (std::size_t i = 0; i < steps; ++i) ager.step(3 * i >= 2 * steps);
    return ager.finish();
}

}  // namespace vorn_test::aging
