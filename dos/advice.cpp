// SPDX-License-Identifier: MIT
#include "dos/advice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "dos/dos_state.h"

namespace dos {

namespace {

// Prints advice on standard error under the name that nameHeld keeps, which is the executable's
// own until one of the nameProgram functions replaces it. The functions for particular cases look
// up the drive in dosState, compose a text and pass it to advise, which drops a text that this run
// has already given.
std::string& nameHeld() {
    static std::string name = program_invocation_short_name;
    return name;
}

// The letter as a configuration line writes it.
char lowerLetter(Drive drive) { return static_cast<char>(drive.letter() - 'A' + 'a'); }

// Where a user describes a drive of their own: read after /etc/mtools.conf,
// so that their description of a letter replaces the system's.
const char* const ownConfiguration = "~/.mtoolsrc (or the file $MTOOLSRC names)";

// For drive C this gives: drive c: file="/path/to/disk.img"
std::string exampleDescription(Drive drive) {
    return std::string("drive ") + lowerLetter(drive) + ": file=\"/path/to/disk.img\"";
}

}  // namespace

void nameProgram(std::string_view name) { nameHeld() = std::string(name); }

void nameProgramAfterStarter(std::string_view name) {
    const char* starter = std::getenv(programNameVariable);
    // A variable that is set but empty counts as missing, and name is used.
    nameProgram(starter != nullptr && *starter != '\0' ? std::string_view(starter) : name);
}

const std::string& programName() { return nameHeld(); }

void advise(const std::string& text) {
    DosState& s = dosState();
    // The whole text is compared, so the same advice about another drive is still printed.
    for (const std::string& given : s.adviceGiven)
        if (given == text) return;
    s.adviceGiven.push_back(text);
    // Flushed first so that a DOS message waiting in standard output comes before its advice when
    // both go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", programName().c_str(), text.c_str());
}

void adviseUnknownDrive(std::string_view path) {
    const std::optional<Drive> drive =
        Drive::hasPrefix(path) ? Drive::fromLetter(path[0]) : std::optional<Drive>(getCurrentDrive());
    if (!drive) {
        // Only a path with a drive prefix can leave drive empty, so the two characters quoted are
        // that prefix.
        advise(std::string(path.substr(0, 2)) + " is no drive: drives are the letters A: to Z:.");
        return;
    }
    // A drive that exists needs no such advice, so callers may pass a path whose drive is fine.
    if (driveExists(*drive)) return;
    if (dosState().imageNamed) {
        advise("with -i the image is the only drive: write :: (or A:) before a path on it, or no drive at all.");
        return;
    }
    std::string read;
    for (const std::string& file : dosState().configFilesRead) read += (read.empty() ? "" : ", ") + file;
    if (read.empty()) read = "none was found";
    advise("no mtools configuration file describes drive " + drive->name() + " (read: " + read + "). Describe it in " +
           ownConfiguration + " with a line such as: " + exampleDescription(*drive));
}

void adviseReadOnly(Drive drive) {
    const std::optional<DriveDescription>& d = dosState().drives[drive.index()];
    if (!d) return;
    // With -i the suggested command repeats the option and the file, since no configuration file
    // was read that could describe a letter.
    const std::string named = dosState().imageNamed ? "-i " + d->file : drive.name();
    advise("drive " + drive.name() + " is " + d->file +
           ", which can be opened for reading only (its permissions, or a read-only mount): nothing is written "
           "to it. unquenz " +
           named + " /TO:folder recovers files from it into a folder of this computer without writing.");
}

void adviseMissingImage(Drive drive, const std::string& path) {
    const std::optional<DriveDescription>& d = dosState().drives[drive.index()];
    if (!d) return;
    // Decided before the text below is built, as that text cites a line of a configuration file
    // and -i reads none.
    if (dosState().imageNamed) {
        advise("the image named by -i, " + path + ", does not exist.");
        return;
    }
    const std::string described = "drive " + drive.name() + " is described in " + d->source + ", line " +
                                  std::to_string(d->line) + ", as " + path;
    if (path.starts_with("/dev/")) {
        // A description from /etc/mtools.conf is answered in the user's own file; one from any
        // other file is to be changed where it stands.
        const std::string where = d->source == "/etc/mtools.conf"
                                      ? std::string("in ") + ownConfiguration + ", which is read after it"
                                      : std::string("there anew");
        advise(described + ", a device this machine does not have. To use an image instead, describe the letter " +
               where + ": " + exampleDescription(drive));
        return;
    }
    advise(described + ", which does not exist. Make the image (mkfs.fat -C " + path +
           " 1440 makes a diskette) or correct that line.");
}

}  // namespace dos
