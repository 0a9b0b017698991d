// SPDX-License-Identifier: MIT
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#ifndef VORN_BIN_DIR
#error "VORN_BIN_DIR must name the folder holding the built programs"
#endif

// Runs external programs with captured output and builds on that a private folder, environment and
// mtools setup for a test. runProcess prepares the child's environment, looks the program up in
// it, spawns it with files as its standard streams and folds the wait status into one number. The
// TestEnvironment constructor changes the variables of the whole process, which later children
// inherit through environ, and the destructor undoes that. The mtools helpers find images only
// through the mtoolsrc file, so addDrive or writeMtoolsrc has to come before a path on that drive
// is used.
extern char** environ;

namespace vorn_test {
namespace {

namespace fs = std::filesystem;

// The failure is recorded before the throw, so the test stays failed even when a caller catches
// the exception to clean up.
[[noreturn]] void fail(const std::string& message) {
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
}

std::string errnoText(int error) { return std::strerror(error); }

// TMPDIR when set; otherwise memory (/dev/shm) where there is one, as the
// programs flush what they write and a flush on a disk costs milliseconds
// that a test has no use for (the crash-state tests see the flushes made,
// not how long they took); otherwise /tmp.
std::string tempBase() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return tmp;
    if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return "/tmp";
}

// Owns a file descriptor for the duration of one runProcess call.
class FileDescriptor {
public:
    // -1 stands for "no file" and is skipped by the destructor, which lets runProcess hold an
    // optional stdin file in the same way as the others.
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then the number might belong to another
    // file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// An anonymous temporary file: created, unlinked at once, close-on-exec, and
// numbered above 2 so that dup2 onto 0/1/2 in the child is never a no-op that
// would leave the close-on-exec flag in place.
int makeAnonymousFile() {
    std::string pattern = tempBase() + "/vorn-io-XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable buffer with
    // its own terminating NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail("runProcess: cannot create a temporary file in " + tempBase() + ": " + errnoText(errno));
    ::unlink(name.data());
    // A number from 0 to 2 comes back when the process itself runs with a standard stream closed.
    // F_DUPFD_CLOEXEC with 3 picks the lowest free number from 3 upwards.
    if (fd <= 2) {
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // Kept at once, because close may overwrite errno before the message is built.
        int error = errno;
        ::close(fd);
        if (high < 0) fail("runProcess: fcntl(F_DUPFD_CLOEXEC) failed: " + errnoText(error));
        fd = high;
    }
    return fd;
}

// write may take fewer bytes than asked, so the pointer and the rest move on by what was really
// written. An interrupted call wrote nothing and is simply repeated.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("runProcess: write to a temporary file failed: " + errnoText(errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The child wrote through a duplicate of this descriptor, and duplicates share one file offset. It
// therefore stands at the end of the output, and without the rewind nothing would be read.
std::string readAll(int fd) {
    if (::lseek(fd, 0, SEEK_SET) < 0) fail("runProcess: lseek failed: " + errnoText(errno));
    std::string result;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("runProcess: read from a temporary file failed: " + errnoText(errno));
        }
        if (got == 0) break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

// The '=' must follow the name directly, so that looking for PATH does not match PATHEXT=x.
bool hasName(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// Starts from environ as it is at this moment, so it includes what a live TestEnvironment has set.
// Changes are applied in order and each first drops the old entries of its name, so the last one
// wins: {"A=1", "-A"} ends without A.
std::vector<std::string> buildEnvironment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
    for (const std::string& change : extraEnv) {
        std::string name;
        bool remove = !change.empty() && change[0] == '-';
        if (remove) {
            name = change.substr(1);
        } else {
            // The first '=' ends the name, so "VORN_A=x=y" gives the name VORN_A and the value
            // x=y. "=x" is refused.
            std::size_t equals = change.find('=');
            if (equals == std::string::npos || equals == 0)
                fail("runProcess: environment change \"" + change + "\" is neither NAME=value nor -NAME");
            name = change.substr(0, equals);
        }
        // Catches the removal forms that the branch above lets through: a lone "-" and
        // "-NAME=value".
        if (name.empty() || name.find('=') != std::string::npos)
            fail("runProcess: bad variable name in environment change \"" + change + "\"");
        std::erase_if(env, [&](const std::string& entry) { return hasName(entry, name); });
        if (!remove) env.push_back(change);
    }
    return env;
}

// The regular-file check is needed because a directory passes the X_OK test too, where it means
// permission to search. stat follows symbolic links, so a link to a program counts.
bool isExecutableFile(const std::string& candidate) {
    struct stat info {};
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

// Resolves a bare program name the way a shell would, using the child's PATH,
// and falls back on the sbin folders, which ordinary users' PATH often lacks.
std::optional<std::string> resolveProgram(const std::string& name, const std::vector<std::string>& env) {
    // Returned without a check; if it cannot be run, posix_spawn reports that and runProcess still
    // answers with 127.
    if (name.find('/') != std::string::npos) return name;
    std::string searchPath = "/usr/local/bin:/usr/bin:/bin";
    // Only when the child has no PATH at all does the default above stay. substr(5) cuts off
    // "PATH=".
    for (const std::string& entry : env)
        if (hasName(entry, "PATH")) searchPath = entry.substr(5);
    searchPath += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = searchPath.find(':', start);
        std::string folder = searchPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty element, as in "/bin::/usr/bin" or a leading colon, means the current folder by
        // the usual PATH rule.
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        // Checked after the candidate, so the last element, which has no colon behind it, is still
        // tried.
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

// Text for failure messages only; the child receives argv itself and no shell parses this. The
// quotes make an empty argument visible as ''.
std::string commandLine(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        if (!text.empty()) text += ' ';
        bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\$`") == std::string::npos;
        text += plain ? arg : "'" + arg + "'";
    }
    return text;
}

[[noreturn]] void failCommand(const std::vector<std::string>& argv, const ProcessResult& result) {
    std::ostringstream message;
    message << "`" << commandLine(argv) << "` exited with " << result.exitCode << "\n--- stderr:\n"
            << result.err << "\n--- stdout:\n"
            << result.out;
    fail(message.str());
}

void writeTextFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check: buffered data may only reach the file here, and a failed flush
    // shows up in the stream state afterwards.
    out.close();
    if (!out) fail("cannot write " + file.string());
}

// mtools on Unix only separates path components with '/'.
std::string dosSlashes(std::string dosPath) {
    std::replace(dosPath.begin(), dosPath.end(), '\\', '/');
    return dosPath;
}

std::string trimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Changes only a to z and does not depend on the locale, so bytes above 127 in a name stay as they
// are.
std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// One entry line of a plain `mdir` listing starts with the short name in two
// fixed columns, "NAME     EXT ", followed by "<DIR>" or the size. Header,
// "No files" and summary lines never have that shape.
std::optional<std::string> shortNameFromMdirLine(const std::string& line) {
    // The name fills columns 0 to 7 and the extension 9 to 11, with blanks at 8 and 12. The length
    // test comes first, as the index accesses after it rely on it.
    if (line.size() < 14 || line[0] == ' ' || line[8] != ' ' || line[12] != ' ') return std::nullopt;
    std::size_t rest = line.find_first_not_of(' ', 12);
    if (rest == std::string::npos) return std::nullopt;
    std::size_t end = line.find(' ', rest);
    std::string field = line.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    // Only digits up to the next blank count as a size. This and "<DIR>" keep out other text that
    // happens to have blanks in the right columns.
    bool isSize =
        !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (field != "<DIR>" && !isSize) return std::nullopt;
    // The padding goes and the dot is put in: "x       " with "txt" becomes X.TXT, while "DOCS
    // " with three blanks becomes DOCS. The entries "." and ".." come through as names too, and
    // the callers drop them.
    std::string base = upperAscii(trimRight(line.substr(0, 8)));
    std::string extension = upperAscii(trimRight(line.substr(9, 3)));
    if (base.empty()) return std::nullopt;
    return extension.empty() ? base : base + "." + extension;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& extraEnv) {
    if (argv.empty() || argv[0].empty()) fail("runProcess: no program given");

    // Built before the lookup, so that a PATH changed through extraEnv also decides which program
    // is found.
    std::vector<std::string> env = buildEnvironment(extraEnv);
    std::optional<std::string> program = resolveProgram(argv[0], env);
    // Returned as a result and not raised as a failure, so a caller can test for 127 itself.
    if (!program) return ProcessResult{127, "", "runProcess: " + argv[0] + ": not found on PATH\n"};

    // Empty input needs no file: stdin is then opened on /dev/null below, which gives end of file
    // at once.
    FileDescriptor inFile(input.empty() ? -1 : makeAnonymousFile());
    if (inFile.get() >= 0) {
        writeAll(inFile.get(), input.data(), input.size());
        // The child gets the same file offset; without going back to the start it would find end
        // of file straight away.
        if (::lseek(inFile.get(), 0, SEEK_SET) < 0) fail("runProcess: lseek failed: " + errnoText(errno));
    }
    FileDescriptor outFile(makeAnonymousFile());
    FileDescriptor errFile(makeAnonymousFile());

    // Both arrays only borrow the characters of argv and env, so neither vector may change until
    // the spawn is done. Each list must end with a null pointer.
    std::vector<char*> argPointers;
    for (const std::string& arg : argv) argPointers.push_back(const_cast<char*>(arg.c_str()));
    argPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (const std::string& entry : env) envPointers.push_back(const_cast<char*>(entry.c_str()));
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFile.get() >= 0)
        posix_spawn_file_actions_adddup2(&actions, inFile.get(), 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves the new number without the close-on-exec flag, so 0, 1 and 2 survive into the
    // program while the higher originals are closed.
    posix_spawn_file_actions_adddup2(&actions, outFile.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errFile.get(), 2);

    // The child starts with no blocked signals and default handling of the
    // ones a test runner might have changed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these two flags posix_spawn would ignore the mask and the set of default signals
    // stored above.
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    pid_t pid = 0;
    int spawnError =
        ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno. A start that
    // fails gives the same 127 as a name that was not found.
    if (spawnError != 0)
        return ProcessResult{127, "", "runProcess: cannot run " + *program + ": " + errnoText(spawnError) + "\n"};

    int status = 0;
    // A signal arriving in this process can interrupt the wait; leaving the loop then would read
    // the output of a child that is still running.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("runProcess: waitpid failed: " + errnoText(errno));
    }

    ProcessResult result{0, readAll(outFile.get()), readAll(errFile.get())};
    // `exit 3` gives 3, and death by SIGTERM gives 128 + 15 = 143. A program that itself exits
    // with 143 cannot be told apart from that.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    else
        result.exitCode = 255;
    return result;
}

std::filesystem::path programPath(const std::string& name) { return std::filesystem::path(VORN_BIN_DIR) / name; }

// A non-zero status is handed back and does not fail the test, so callers have to check exitCode.
ProcessResult fsck(const std::filesystem::path& image) { return runProcess({"fsck.fat", "-n", image.string()}); }

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("cannot open " + file.string());
    std::error_code error;
    std::uintmax_t size = fs::file_size(file, error);
    if (error) fail("cannot get the size of " + file.string() + ": " + error.message());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The buffer was sized from the file system, so fewer bytes read means an error or a file that
    // shrank meanwhile. An empty file passes with 0 on both sides and gives an empty vector.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) fail("short read from " + file.string());
    return bytes;
}

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // As in writeTextFile, closing first lets the check below see a failed flush.
    out.close();
    if (!out) fail("cannot write " + file.string());
}

TestEnvironment::TestEnvironment() {
    std::string pattern = tempBase() + "/vorn-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Nothing has been saved or changed yet, so a failure here can throw without any cleanup. On
    // success the buffer holds the final folder name.
    if (::mkdtemp(name.data()) == nullptr)
        fail("cannot create a test folder from " + pattern + ": " + errnoText(errno));
    dir_ = name.data();

    // Other mtools settings from the caller's environment would change how
    // the tools behave and print; collect them before touching environ.
    std::vector<std::string> strayMtoolsSettings;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string variable = text.substr(0, text.find('='));
        // The two exceptions get values of their own just below; collected here, they would be
        // unset again by the loop that follows.
        if (variable.rfind("MTOOLS", 0) == 0 && variable != "MTOOLSRC" && variable != "MTOOLS_NO_VFAT")
            strayMtoolsSettings.push_back(variable);
    }

    // These calls change the environment of the whole process. If two fixtures are alive together,
    // the later one has saved the values of the earlier one, so it must be destroyed first.
    saveAndSet("HOME", dir_.string());
    saveAndSet("MTOOLSRC", (dir_ / "mtoolsrc").string());
    saveAndSet("MCWD", (dir_ / "mcwd").string());
    saveAndSet("MTOOLS_NO_VFAT", "1");
    saveAndSet("LC_ALL", "C");
    saveAndSet("COMSPEC", std::nullopt);
    saveAndSet("VORN_NO_FLUSH", std::nullopt);  // the crash-state tests need the flushes
    for (const std::string& variable : strayMtoolsSettings) saveAndSet(variable, std::nullopt);

    // A constructor that throws gets no destructor call, so the environment and the folder have to
    // be cleaned up here.
    try {
        writeDriveFile();
    } catch (...) {
        restoreEnvironment();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        throw;
    }
}

TestEnvironment::~TestEnvironment() {
    restoreEnvironment();
    const char* keep = std::getenv("VORN_KEEP_TEST_DIRS");
    if (keep != nullptr && *keep != '\0') {
        std::fprintf(stderr, "test folder kept: %s\n", dir_.c_str());
        return;
    }
    // The overload with an error code reports no exception for a failed removal; one leaving a
    // destructor would end the whole program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// Only the first change of a name records its old value, so setting it again cannot replace the
// original with a value of the fixture. No value means the variable is removed, and the old state
// is copied before setenv can invalidate the pointer from getenv.
void TestEnvironment::saveAndSet(const std::string& name, const std::optional<std::string>& value) {
    bool alreadySaved =
        std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
    if (!alreadySaved) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// An entry without a value was unset before and is unset again, not left empty. Clearing the list
// makes a second call do nothing.
void TestEnvironment::restoreEnvironment() {
    for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
        if (entry->second)
            ::setenv(entry->first.c_str(), entry->second->c_str(), 1);
        else
            ::unsetenv(entry->first.c_str());
    }
    saved_.clear();
}

const std::filesystem::path& TestEnvironment::dir() const { return dir_; }

std::filesystem::path TestEnvironment::path(const std::string& name) const { return dir_ / name; }

std::filesystem::path TestEnvironment::makeImage(const std::string& name, const std::vector<std::string>& mkfsOptions,
                                                 std::uint64_t sizeKiB) {
    fs::path image = path(name);
    std::error_code ignored;
    // With -C mkfs.fat creates the file itself and refuses one that exists. A missing file is no
    // error here.
    fs::remove(image, ignored);
    std::vector<std::string> argv{"mkfs.fat", "-C"};
    // The options go before the image, and the size comes last, counted in blocks of 1024 bytes:
    // 1440 gives 1,474,560 bytes.
    argv.insert(argv.end(), mkfsOptions.begin(), mkfsOptions.end());
    argv.push_back(image.string());
    argv.push_back(std::to_string(sizeKiB));
    ProcessResult result = runProcess(argv);
    if (result.exitCode != 0) failCommand(argv, result);
    return image;
}

void TestEnvironment::addDrive(char letter, const std::filesystem::path& image, const std::string& extra) {
    // Both cases end up under one key, so 'A' after 'a' replaces that drive and does not add a
    // second line for it.
    char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
    if (lower < 'a' || lower > 'z') fail(std::string("addDrive: '") + letter + "' is not a drive letter");
    // Made absolute so that the setting still holds for a tool started from another working
    // directory.
    std::string file = fs::absolute(image).string();
    // A quote would end the quoted path early and a newline would end the line, and either would
    // change the meaning of the file.
    if (file.find_first_of("\"\n") != std::string::npos) fail("addDrive: image path cannot be quoted: " + file);
    if (extra.find('\n') != std::string::npos) fail("addDrive: extra settings must stay on one line");
    std::string line = std::string("drive ") + lower + ": file=\"" + file + "\"";
    if (!extra.empty()) line += " " + extra;
    drives_[lower] = line;
    writeDriveFile();
}

// Writes the file anew from drives_ each time. The constructor calls it with no drives, which
// leaves just the option line.
void TestEnvironment::writeDriveFile() {
    std::string text = "mtools_skip_check=1\n";
    for (const auto& [letter, line] : drives_) text += line + "\n";
    writeTextFile(dir_ / "mtoolsrc", text);
}

// The text replaces the mtools_skip_check line as well, so that setting is gone unless the text
// contains it.
void TestEnvironment::writeMtoolsrc(const std::string& text) {
    drives_.clear();
    writeTextFile(dir_ / "mtoolsrc", text);
}

void TestEnvironment::setCurrentDirectory(const std::string& line) {
    fs::path file = dir_ / "mcwd";
    if (line.empty()) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return;
    }
    // back() needs a non-empty string, which the early return above ensures.
    writeTextFile(file, line.back() == '\n' ? line : line + "\n");
}

// For commands that have to succeed: it throws on a non-zero exit, so the callers need no check of
// their own.
ProcessResult TestEnvironment::runMtool(const std::vector<std::string>& argv) {
    ProcessResult result = runProcess(argv);
    if (result.exitCode != 0) failCommand(argv, result);
    return result;
}

void TestEnvironment::putFile(const std::string& dosPath, const std::string& content) {
    // The counter is shared by the put and get helpers and only goes up, so a temporary name is
    // not used twice within one fixture.
    fs::path local = path("put-" + std::to_string(++tempCounter_) + ".tmp");
    writeTextFile(local, content);
    try {
        // The tool runs with /dev/null as stdin and could not get an answer to a question about an
        // existing file, so the options settle it beforehand.
        runMtool({"mcopy", "-o", "-D", "o", local.string(), dosSlashes(dosPath)});
    } catch (...) {
        std::error_code ignored;
        fs::remove(local, ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove(local, ignored);
}

void TestEnvironment::makeDirectory(const std::string& dosPath) { runMtool({"mmd", dosSlashes(dosPath)}); }

void TestEnvironment::setAttributes(const std::string& dosPath, const std::string& flags) {
    std::vector<std::string> argv{"mattrib"};
    std::istringstream words(flags);
    // Splits at white space, since mattrib wants each flag as its own argument: "+h +s" becomes
    // two.
    for (std::string flag; words >> flag;) argv.push_back(flag);
    argv.push_back(dosSlashes(dosPath));
    runMtool(argv);
}

std::string TestEnvironment::readFile(const std::string& dosPath) {
    fs::path local = path("get-" + std::to_string(++tempCounter_) + ".tmp");
    std::error_code ignored;
    fs::remove(local, ignored);
    std::string content;
    try {
        runMtool({"mcopy", "-n", dosSlashes(dosPath), local.string()});
        std::vector<std::uint8_t> bytes = readBytes(local);
        // Assigned with an explicit length, so NUL bytes inside the file are kept.
        content.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (...) {
        fs::remove(local, ignored);
        throw;
    }
    fs::remove(local, ignored);
    return content;
}

bool TestEnvironment::exists(const std::string& dosPath) {
    // Uses runProcess directly, as runMtool would fail the test for a missing file. Any non-zero
    // exit reads as "no", also one caused by an unknown drive or by mdir not being installed.
    return runProcess({"mdir", "-a", "-b", dosSlashes(dosPath)}).exitCode == 0;
}

std::vector<std::string> TestEnvironment::list(const std::string& dosDir) {
    ProcessResult result = runMtool({"mdir", "-a", dosSlashes(dosDir)});
    std::vector<std::string> names;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::optional<std::string> name = shortNameFromMdirLine(line);
        if (name && *name != "." && *name != "..") names.push_back(*name);
    }
    return names;
}

std::map<std::string, std::vector<std::string>> TestEnvironment::listTree(char drive) {
    // toupper needs a value in the range of unsigned char, and a plain char may be negative. 'a'
    // gives "A:/".
    const std::string root = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))) + ":/";
    ProcessResult result = runMtool({"mdir", "-/", "-a", root});
    std::map<std::string, std::vector<std::string>> tree;
    // Points at the list of the directory being read. It stays valid while the tree grows, because
    // std::map does not move its elements on insertion.
    std::vector<std::string>* current = nullptr;
    const std::string header = "Directory for ";
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(header, 0) == 0) {
            // "Directory for A:/DOCS" gives the key "A:/DOCS". The entry is created here, so a
            // directory without files still appears, with an empty list.
            current = &tree[trimRight(line.substr(header.size()))];
            continue;
        }
        std::optional<std::string> name = shortNameFromMdirLine(line);
        // Entry lines count only after a first header; before it there is no directory they could
        // belong to.
        if (current != nullptr && name && *name != "." && *name != "..") current->push_back(*name);
    }
    return tree;
}

std::map<std::string, std::string> TestEnvironment::readFiles(const std::vector<std::string>& dosPaths) {
    std::map<std::string, std::string> contents;
    std::vector<std::string> left = dosPaths;
    // Each round starts with `taken` empty and so accepts at least its first path, which is why
    // the loop ends. For A:/DOCS/X.TXT, A:\X.TXT and A:/HID the first round copies the first and
    // the last, the second round the other X.TXT. An empty request starts no tool.
    while (!left.empty()) {
        // One round: files whose last components differ, copied into one folder.
        const fs::path folder = path("get-" + std::to_string(++tempCounter_));
        fs::create_directory(folder);
        std::vector<std::string> argv{"mcopy", "-v", "-n"};
        std::map<std::string, std::string> taken;  // last component -> path
        std::vector<std::string> later;
        for (const std::string& dosPath : left) {
            const std::string slashed = dosSlashes(dosPath);
            // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole
            // text is the name. Upper case makes x.txt and X.TXT clash, as they would on a FAT
            // volume.
            const std::string last = upperAscii(slashed.substr(slashed.find_last_of(":/") + 1));
            if (!taken.emplace(last, dosPath).second) {
                later.push_back(dosPath);
                continue;
            }
            argv.push_back(slashed);
        }
        argv.push_back(folder.string() + "/");
        try {
            const ProcessResult copied = runMtool(argv);
            // A name that mtools finds in more than one entry (as a blank
            // inside a name written by another tool makes it) is copied
            // twice over one file: such a name is read on its own instead.
            std::map<std::string, int> copies;  // upper-case path -> times copied
            // With -v the tool names each file it copies on stderr; the 8 characters of "Copying "
            // are cut off to get the path.
            std::istringstream said(copied.err);
            for (std::string line; std::getline(said, line);)
                if (line.rfind("Copying ", 0) == 0) ++copies[upperAscii(line.substr(8))];
            std::set<std::string> readAlone;  // their last components
            for (auto t = taken.begin(); t != taken.end();) {
                // A path that was not reported at all counts as 0 through operator[], and so is
                // also read on its own.
                if (copies[upperAscii(dosSlashes(t->second))] == 1) {
                    ++t;
                    continue;
                }
                contents[t->second] = readFile(t->second);
                readAlone.insert(t->first);
                // erase returns the next element, so the iterator must not be advanced again here.
                t = taken.erase(t);
            }
            // mcopy names the copies as the entries show the names (lower
            // case where an entry says so).
            for (const fs::directory_entry& copy : fs::directory_iterator(folder)) {
                const std::string last = upperAscii(copy.path().filename().string());
                // The copy in the folder may mix two entries; the content already came from
                // readFile and must not be overwritten.
                if (readAlone.count(last)) continue;
                const auto found = taken.find(last);
                if (found == taken.end()) fail("readFiles: mcopy left an unasked-for " + copy.path().string());
                std::vector<std::uint8_t> bytes = readBytes(copy.path());
                contents[found->second].assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            // The loop above only sees copies that exist, so this is what notices a requested file
            // for which none was made.
            for (const auto& [last, dosPath] : taken)
                if (!contents.count(dosPath)) fail("readFiles: mcopy made no copy of " + dosPath);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            throw;
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        // Only the postponed namesakes go into the next round.
        left = std::move(later);
    }
    return contents;
}

ProcessResult TestEnvironment::run(const std::vector<std::string>& argv, const std::string& input,
                                   const std::vector<std::string>& extraEnv) {
    // The exit status is passed back unjudged, unlike in runMtool. The fixture's settings reach
    // the child because they are already in the process environment.
    return runProcess(argv, input, extraEnv);
}

}  // namespace vorn_test
