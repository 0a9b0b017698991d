// SPDX-License-Identifier: MIT
// Test fixture shared by the whole suite: running programs, and a private
// temporary world (folder, HOME, mtools configuration) per test in which disk
// images are made with mkfs.fat, filled with mtools and checked with fsck.fat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn_test {

struct ProcessResult {
    int exitCode;     // exit status, or 128 + signal number; 127 when it could not be started
    std::string out;  // everything written to stdout
    std::string err;  // everything written to stderr
};

// Runs argv[0] directly (no shell). A name without '/' is looked up on PATH,
// then in /usr/local/sbin, /usr/sbin and /sbin (where mkfs.fat and fsck.fat
// live). stdin reads `input` and then EOF. stdout and stderr are captured
// separately through unlinked temporary files, so output size is unbounded and
// the child can never block on a full pipe.
// extraEnv adjusts the child's environment: "NAME=value" adds or overrides
// NAME, "-NAME" removes it.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& extraEnv = {});

// A program built by this project: VORN_BIN_DIR/name.
std::filesystem::path programPath(const std::string& name);

// fsck.fat -n image (check only, never repairs).
ProcessResult fsck(const std::filesystem::path& image);

// Whole-file binary I/O; both fail the test (and throw) on error.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// One per test. Creates a unique folder and points HOME, MTOOLSRC and MCWD
// into it, sets MTOOLS_NO_VFAT=1 and LC_ALL=C, and removes COMSPEC and every
// other MTOOLS_* variable so neither the machine's nor the user's settings leak
// in. The destructor puts the environment back and deletes the folder (kept
// when VORN_KEEP_TEST_DIRS is set, to inspect a failure).
//
// The mtools helpers take DOS paths on a configured drive letter, e.g.
// "A:/DOCS/X.TXT"; '\\' is accepted as a separator and turned into '/' (mtools
// on Unix only understands '/'). Each helper fails the test (ADD_FAILURE and a
// thrown std::runtime_error) when the tool exits non-zero, showing its output.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::filesystem::path& dir() const;
    std::filesystem::path path(const std::string& name) const;  // dir()/name

    // mkfs.fat -C <options> dir()/name sizeKiB. An existing file of that name is
    // removed first. Returns the image path.
    std::filesystem::path makeImage(const std::string& name, const std::vector<std::string>& mkfsOptions,
                                    std::uint64_t sizeKiB);

    // Describes drive `letter` (either case) as `drive x: file="image" extra`.
    // The MTOOLSRC file is rewritten with mtools_skip_check=1 first, then every
    // drive added so far; adding a letter again replaces its line.
    void addDrive(char letter, const std::filesystem::path& image, const std::string& extra = "");
    // Replaces the MTOOLSRC file with exactly `text` and forgets the drives
    // added so far (a later addDrive starts a fresh file).
    void writeMtoolsrc(const std::string& text);
    // Writes the MCWD file, e.g. "A:/DOCS" (a newline is added when missing;
    // mtools drops the last character of the line). Empty removes the file.
    void setCurrentDirectory(const std::string& line);

    void putFile(const std::string& dosPath, const std::string& content);      // mcopy -o -D o, binary
    void makeDirectory(const std::string& dosPath);                            // mmd
    void setAttributes(const std::string& dosPath, const std::string& flags);  // mattrib "+r -a ..." (space separated)
    std::string readFile(const std::string& dosPath);                          // mcopy to a local file, binary
    bool exists(const std::string& dosPath);  // mdir -a -b succeeds; hidden entries count; never fails the test
    // Upper-case short names (NAME.EXT, or NAME with no extension) of the
    // entries in a directory, hidden and system ones included, "." and ".."
    // left out, in directory order. Parsed from the 8.3 columns of `mdir -a`,
    // so long names never show up here.
    std::vector<std::string> list(const std::string& dosDir);
    // list() of every directory of a drive ('A' or 'a'), by its path as mdir
    // names it ("A:/", "A:/DOCS"), from one `mdir -/ -a`.
    std::map<std::string, std::vector<std::string>> listTree(char drive);
    // readFile() of several files, by their paths as given, with one mcopy
    // for every set of files whose last components differ.
    std::map<std::string, std::string> readFiles(const std::vector<std::string>& dosPaths);

    // runProcess in this environment (the process cwd is left unchanged).
    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                      const std::vector<std::string>& extraEnv = {});

private:
    void saveAndSet(const std::string& name, const std::optional<std::string>& value);
    void restoreEnvironment();
    void writeDriveFile();
    ProcessResult runMtool(const std::vector<std::string>& argv);

    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // in the order changed
    std::map<char, std::string> drives_;                                     // lower-case letter -> config line
    unsigned tempCounter_ = 0;
};

}  // namespace vorn_test
