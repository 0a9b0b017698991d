// SPDX-License-Identifier: MIT
#include "interpreter/erase_command.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/question.h"
#include "common/usage_advice.h"
#include "dos/advice.h"
#include "ondisk/code_page.h"
#include "dos/command_tail.h"
#include "dos/services.h"
#include "ondisk/short_name.h"
#include "dos/short_path.h"
#include "ondisk/typed_name.h"
#include "interpreter/name_set.h"

namespace interpreter {

namespace {

void say(const std::string& text) { std::fputs(text.c_str(), stdout); }

// Asks `question` until the answer is Y or N; empty at the end of input and
// at Ctrl-C, which ends the command as it does at the DOS prompt.
std::optional<bool> confirm(const std::string& question) { return common::askYesNo(question, common::CtrlC::ends); }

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

// Splits the file argument into directory and name; a name that is a
// directory, ".", ".." or nothing at all stands for every file in it.
Target targetOf(const std::string& argument) {
    std::size_t nameStart = argument.find_last_of('\\');
    nameStart = nameStart == std::string::npos ? (dos::Drive::hasPrefix(argument) ? 2 : 0) : nameStart + 1;
    Target t{argument.substr(0, nameStart), argument.substr(nameStart)};
    if (t.pattern.empty()) {
        t.pattern = "*.*";
    } else if (t.pattern == "." || t.pattern == ".." ||
               (t.pattern.find_first_of("*?") == std::string::npos && isDirectory(argument))) {
        t.directory = argument + "\\";
        t.pattern = "*.*";
    }
    return t;
}

// ERASE's one switch is a letter: a longer one, or one with a dot, is the
// rest of a path written with '/' ("C:/NOTES.TXT"). The word of `line`
// that holds it, as typed, or empty for a switch of its own.
std::string pathAroundSwitch(std::string_view line, const std::string& switchText) {
    if (switchText.size() <= 2 && switchText.find('.') == std::string::npos) return {};
    const std::size_t at = line.find(switchText);
    if (at == std::string_view::npos) return {};
    const std::size_t before = line.find_last_of(dos::parameterSeparators, at);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = line.find_first_of(dos::parameterSeparators, at);
    return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

bool everyFile(const std::string& pattern) {
    const std::optional<dos::ShortName> name = dos::typedNamePattern(pattern, true);
    if (!name) return false;
    for (std::uint8_t c : *name)
        if (c != '?') return false;
    return true;
}

// The message for a search or delete that failed, or empty when DOS would
// say nothing more.
std::string messageFor(dos::DosError error, dos::Drive drive) {
    switch (error) {
        case dos::DosError::invalidDrive: return "Invalid drive specification\n";
        case dos::DosError::pathNotFound: return "Path not found\n";
        case dos::DosError::fileNotFound:
        case dos::DosError::noMoreFiles: return "File not found\n";
        case dos::DosError::accessDenied: return "Access denied\n";
        case dos::DosError::writeProtected:
            return std::string("Write protect error writing drive ") + drive.letter() + "\n";
        default: return std::string("General failure on drive ") + drive.letter() + "\n";
    }
}

}  // namespace

int eraseCommand(std::string_view parameters) {
    std::optional<std::string> argument;
    bool prompt = false;
    for (const dos::Parameter& p : dos::splitParameters(parameters)) {
        if (p.isSwitch) {
            if (dos::upperDos(p.text) != "/P") {
                say("Invalid switch - " + p.text + "\n");
                if (const std::string path = pathAroundSwitch(parameters, p.text); !path.empty())
                    common::adviseBackslashes(path);
                return 1;
            }
            prompt = true;
        } else if (argument) {
            say("Too many parameters - " + p.text + "\n");
            return 1;
        } else {
            argument = p.text;
        }
    }
    if (!argument) {
        say("Required parameter missing\n");
        common::adviseFileNeeded();
        return 1;
    }
    // Long names mean their entries' 8.3 names; wildcards match 8.3 names.
    *argument = dos::shortPathName(*argument);
    const std::optional<dos::Drive> named = dos::Drive::ofPath(*argument, dos::getCurrentDrive());
    if (!named || !dos::getCurrentDirectory(*named)) {
        say("Invalid drive specification\n");
        dos::adviseUnknownDrive(*argument);
        return 1;
    }
    const dos::Drive drive = *named;
    const Target target = targetOf(*argument);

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

    const std::optional<dos::ShortName> pattern = dos::typedNamePattern(target.pattern, true);
    // A wildcard passes over read-only files without a word, as DOS's own
    // wildcard delete does: they were never to be deleted, and refusing each
    // one aloud would make every "*.*" in a root that holds the read-only
    // recovery table end in a failure. Only when every file the wildcard
    // meets is read-only does ERASE say "Access denied". A read-only file
    // named exactly is refused as before.
    const bool wildcard = pattern && std::find(pattern->begin(), pattern->end(), '?') != pattern->end();
    int result = 0;
    bool anyFile = false;
    bool readOnlySkipped = false;
    // Each name is asked about and deleted once, as the first file found
    // under it: a directory that holds one name twice keeps the second.
    NameSet handled;

    // Plain and read-only files only: hidden and system files, labels and
    // directories are never found, so never deleted. Each file is dealt
    // with as the search finds it, as DOS's ERASE does: a deletion leaves
    // every entry where it was, so the search goes on from there.
    dos::DosResult<void> found = dos::findFirst(target.directory + target.pattern, 0, record);
    if (!found && found.error() != dos::DosError::noMoreFiles && found.error() != dos::DosError::fileNotFound) {
        say(messageFor(found.error(), drive));
        return 1;
    }
    for (; found; found = dos::findNext(record)) {
        // Ctrl-C stops the command between two files (the deletions made so
        // far are let go of unwritten, see main).
        if (dos::breakPressed()) break;
        // Entries with the unused attribute bits 40h or 80h are left alone
        // too: what is deleted is exactly the files with no attribute but
        // archive (and the read-only ones, which are refused).
        if ((record.attributes() & ~(dos::attrReadOnly | dos::attrArchive)) != 0) continue;
        // Not every name a disk may hold comes back whole from a search:
        // one with a blank inside comes back cut at the blank, and
        // lower-case letters are upper-cased when the name is used again.
        // Such a name stands for another entry, perhaps a hidden file or one
        // the pattern does not cover, so the file is left alone. The name
        // must stand for the entry's bytes, match the pattern and, at the
        // moment of asking or deleting (deleteFound checks again), still
        // name a plain or read-only file.
        if (!pattern || !dos::foundUnderItsName(record)) continue;
        const std::string_view name = record.nameView();
        if (!handled.insert(name)) continue;
        if (wildcard && (record.attributes() & dos::attrReadOnly) != 0) {
            readOnlySkipped = true;
            continue;
        }
        anyFile = true;
        if (prompt) {
            // 8.3 names hold code page 850; the question shows UTF-8. A long
            // name is said just before, on standard error, so that the
            // question itself stays DOS's.
            if (const std::optional<std::string> longName = dos::foundLongName(record))
                dos::advise(dos::codePage850ToUtf8(name) + " is the 8.3 name of \"" + *longName + "\".");
            const std::optional<bool> answer = confirm(dos::codePage850ToUtf8(name) + ",    Delete (Y/N)?");
            if (!answer) break;
            if (!*answer) continue;
            if (dos::breakPressed()) break;
        }
        // Deleted where it was found: the directory is not looked up again.
        if (dos::DosResult<void> deleted = dos::deleteFound(record); !deleted) {
            say(messageFor(deleted.error(), drive));
            result = 1;
        }
    }
    if (!anyFile) {
        say(readOnlySkipped ? "Access denied\n" : "File not found\n");
        return 1;
    }
    return result;
}

}  // namespace interpreter
