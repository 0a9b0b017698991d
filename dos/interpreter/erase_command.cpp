#include "dos/interpreter/erase_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/interpreter/command_line.h"
#include "dos/services.h"
#include "dos/short_name.h"

namespace interpreter {

namespace {

void say(const std::string& text) { std::fputs(text.c_str(), stdout); }

// Asks `question` until the answer is Y or N; empty at the end of input.
std::optional<bool> confirm(const std::string& question) {
    for (;;) {
        say(question);
        const std::optional<std::uint8_t> key = dos::readKey();
        if (!key) {
            say("\n");
            return std::nullopt;
        }
        const char c = dos::upperDos(static_cast<char>(*key));
        if (c >= ' ') std::fputc(c, stdout);
        say("\n");
        if (c == 'Y') return true;
        if (c == 'N') return false;
    }
}

// Where the files to delete lie and which of them: `directory` is a path
// prefix ("", "A:", "A:\DOCS\", "..\") to which a name is appended.
struct Target {
    std::string directory;
    std::string pattern;
};

bool isDirectory(const std::string& path) {
    dos::SearchRecord record;
    const std::uint8_t all = dos::attrDirectory | dos::attrHidden | dos::attrSystem;
    return dos::findFirst(path, all, record) && (record.attributes() & dos::attrDirectory) != 0;
}

// Splits a file specification into directory and name; a name that is a
// directory, ".", ".." or nothing at all stands for every file in it.
Target targetOf(const std::string& spec) {
    std::size_t nameStart = spec.find_last_of('\\');
    nameStart = nameStart == std::string::npos ? (spec.size() >= 2 && spec[1] == ':' ? 2 : 0) : nameStart + 1;
    Target t{spec.substr(0, nameStart), spec.substr(nameStart)};
    if (t.pattern.empty()) {
        t.pattern = "*.*";
    } else if (t.pattern == "." || t.pattern == ".." ||
               (t.pattern.find_first_of("*?") == std::string::npos && isDirectory(spec))) {
        t.directory = spec + "\\";
        t.pattern = "*.*";
    }
    return t;
}

bool everyFile(const std::string& pattern) {
    const std::optional<dos::ShortName> name = dos::toShortName(pattern, true);
    if (!name) return false;
    for (std::uint8_t c : *name)
        if (c != '?') return false;
    return true;
}

// The message for a search or delete that failed, or empty when DOS would
// say nothing more.
std::string messageFor(dos::DosError error, char drive) {
    switch (error) {
        case dos::DosError::invalidDrive: return "Invalid drive specification\n";
        case dos::DosError::pathNotFound: return "Path not found\n";
        case dos::DosError::fileNotFound:
        case dos::DosError::noMoreFiles: return "File not found\n";
        case dos::DosError::accessDenied: return "Access denied\n";
        case dos::DosError::writeProtected: return std::string("Write protect error writing drive ") + drive + "\n";
        default: return std::string("General failure on drive ") + drive + "\n";
    }
}

char driveLetterOf(const std::string& spec) {
    if (spec.size() >= 2 && spec[1] == ':') return dos::upperDos(spec[0]);
    return static_cast<char>('A' + dos::getCurrentDrive() - 1);
}

}  // namespace

int eraseCommand(std::string_view parameters) {
    std::optional<std::string> spec;
    bool prompt = false;
    for (const Parameter& p : splitParameters(parameters)) {
        if (p.isSwitch) {
            if (dos::upperDos(p.text) != "/P") {
                say("Invalid switch - " + p.text + "\n");
                return 1;
            }
            prompt = true;
        } else if (spec) {
            say("Too many parameters - " + p.text + "\n");
            return 1;
        } else {
            spec = p.text;
        }
    }
    if (!spec) {
        say("Required parameter missing\n");
        return 1;
    }
    const char drive = driveLetterOf(*spec);
    if (drive < 'A' || drive > 'Z' || !dos::getCurrentDirectory(static_cast<std::uint8_t>(drive - 'A' + 1))) {
        say("Invalid drive specification\n");
        return 1;
    }
    const Target target = targetOf(*spec);

    // The directory must exist before anything is asked.
    dos::SearchRecord record;
    const std::uint8_t anything = dos::attrDirectory | dos::attrHidden | dos::attrSystem;
    if (dos::DosResult<void> probe = dos::findFirst(target.directory + "*.*", anything, record);
        !probe && probe.error() != dos::DosError::noMoreFiles && probe.error() != dos::DosError::fileNotFound) {
        say(messageFor(probe.error(), drive));
        return 1;
    }
    if (everyFile(target.pattern) && !prompt) {
        say("All files in directory will be deleted!\n");
        if (confirm("Are you sure (Y/N)?") != true) return 0;
    }

    // Plain and read-only files only: hidden and system files, labels and
    // directories are never found, so never deleted.
    std::vector<std::string> names;
    dos::DosResult<void> found = dos::findFirst(target.directory + target.pattern, 0, record);
    if (!found && found.error() != dos::DosError::noMoreFiles && found.error() != dos::DosError::fileNotFound) {
        say(messageFor(found.error(), drive));
        return 1;
    }
    for (; found; found = dos::findNext(record)) names.push_back(record.name());
    if (names.empty()) {
        say("File not found\n");
        return 1;
    }

    int result = 0;
    for (const std::string& name : names) {
        if (prompt) {
            const std::optional<bool> answer = confirm(name + ",    Delete (Y/N)?");
            if (!answer) break;
            if (!*answer) continue;
        }
        if (dos::DosResult<void> deleted = dos::deleteFile(target.directory + name); !deleted) {
            say(messageFor(deleted.error(), drive));
            result = 1;
        }
    }
    return result;
}

}  // namespace interpreter
