// SPDX-License-Identifier: MIT
#include "unquenz/recovery_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "common/drive_selection.h"
#include "dos/advice.h"
#include "dos/break_guard.h"
#include "dos/services.h"
#include "ondisk/code_page.h"
#include "ondisk/short_name.h"
#include "dos/short_path.h"
#include "unquenz/command_line.h"
#include "unquenz/entry_name.h"
#include "unquenz/evidence.h"
#include "unquenz/questions.h"
#include "unquenz/recoverability.h"
#include "unquenz/report_output.h"
#include "unquenz/restoring.h"
#include "unquenz/run_output.h"
#include "unquenz/verdict_words.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

// Where to look: the directory as 8.3 components from the root, and the
// name to match (every file when the argument names none).
struct Target {
    std::vector<dos::ShortName> components;
    std::string name;
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Resolves the argument against the drive's current directory. Empty when
// the path is not valid.
std::optional<Target> resolveTarget(const std::string& rest, const std::string& currentDirectory) {
    std::vector<std::string> parts;
    const bool rooted = !rest.empty() && rest[0] == '\\';
    if (!rooted && !currentDirectory.empty()) parts = splitAt(currentDirectory, '\\');
    const std::vector<std::string> own = splitAt(rooted ? rest.substr(1) : rest, '\\');
    Target target;
    target.name = own.back();
    parts.insert(parts.end(), own.begin(), own.end() - 1);
    if (target.name == "." || target.name == "..") {
        parts.push_back(target.name);
        target.name.clear();
    }
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            if (target.components.empty()) return std::nullopt;
            target.components.pop_back();
            continue;
        }
        const std::optional<dos::ShortName> name = dos::toShortName(p, false);
        if (!name) return std::nullopt;
        target.components.push_back(*name);
    }
    if (target.name.empty()) target.name = "*.*";
    return target;
}

// The place of the live subdirectory `name` of place `parent`.
std::optional<std::size_t> liveChild(RecoveryState& state, std::size_t parent, const dos::ShortName& name) {
    Directory& d = state.places[parent].directory;
    for (std::size_t i = 0; i < d.entryCount(); ++i) {
        const dos::DirectoryEntry e = d.entry(i);
        if (e.neverUsed()) break;
        if (e.deleted() || e.longName() || !e.isDirectory() || !std::equal(name.begin(), name.end(), e.name()))
            continue;
        for (std::size_t p = 0; p < state.places.size(); ++p)
            if (state.places[p].parent == parent && state.places[p].erased == none &&
                state.places[p].cluster == e.startCluster(state.layout.fat32()))
                return p;
    }
    return std::nullopt;
}

// The place of an erased subdirectory of place `parent` whose name is
// `name` but for the lost first character, when its clusters were found.
std::optional<std::size_t> erasedChild(const RecoveryState& state, std::size_t parent, const dos::ShortName& name) {
    for (std::size_t p = 0; p < state.places.size(); ++p) {
        const Place& place = state.places[p];
        if (place.parent != parent || place.erased == none) continue;
        const dos::ShortName& erased = state.candidates[place.erased].name;
        if (std::equal(name.begin() + 1, name.end(), erased.begin() + 1)) return p;
    }
    return std::nullopt;
}

// A live directory by its name, or else an erased one by all of its name
// but the first character.
std::optional<std::size_t> findPlace(RecoveryState& state, const std::vector<dos::ShortName>& components) {
    std::size_t place = 0;
    for (const dos::ShortName& name : components) {
        std::optional<std::size_t> child = liveChild(state, place, name);
        if (!child) child = erasedChild(state, place, name);
        if (!child) return std::nullopt;
        place = *child;
    }
    return place;
}

// The first character is lost in an erased entry, so it is not compared.
bool matches(const dos::ShortName& pattern, const dos::ShortName& name) {
    for (std::size_t i = 1; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

// The table's own entry, erased when the table was removed: no user file.
bool isTableEntry(const Candidate& c) {
    // The first byte is the erased mark.
    return c.place == 0 && std::equal(c.name.begin() + 1, c.name.end(), common::tableEntryName + 1);
}

// True when place `p` is the target or, with /S, a live directory below
// it, reached through live directories only.
bool searched(const RecoveryState& state, std::size_t p) {
    if (p == state.target) return true;
    if (!state.request.tree) return false;
    for (; p != none && state.places[p].erased == none; p = state.places[p].parent)
        if (p == state.target) return true;
    return false;
}

// The candidates the command line names: the matching erased entries of
// the target directory (with /S, of every live directory below it too),
// and everything erased inside the erased directories among them (a
// directory's entry comes before its own entries).
void select(RecoveryState& state) {
    for (Candidate& c : state.candidates) {
        const Place& home = state.places[c.place];
        if (searched(state, c.place) || (home.orphan && state.orphansOffered))
            c.selected = matches(state.pattern, c.name) && !isTableEntry(c);
        else
            c.selected = home.erased != none && state.candidates[home.erased].selected;
    }
}

// The name (padded by characters: it may hold UTF-8), and at the end of the
// line the long name in double quotes, which no long name holds, so that
// the columns stay in line.
void printEntry(RecoveryState& state, const Candidate& c) {
    const dos::DosMoment m = dos::decodeTimestamp(c.time, c.date);
    std::string name = shownPath(state, c);
    const std::size_t width = dos::decodeUtf8(name).value_or(std::u32string(name.size(), ' ')).size();
    if (width < 12) name.append(12 - width, ' ');
    const std::string longName = c.longName ? "  \"" + c.longName->text + "\"" : "";
    say(state, "%s %10u  %02u-%02u-%04u  %2u:%02u  %s%s\n", name.c_str(), static_cast<unsigned>(c.size), m.month, m.day,
        m.year, m.hour, m.minute, describe(state, c).c_str(), longName.c_str());
}

std::size_t indexOf(const RecoveryState& state, const Candidate& c) {
    return static_cast<std::size_t>(&c - state.candidates.data());
}

bool recover(RecoveryState& state, Candidate& c, char first) {
    if (!state.request.hostFolder.empty()) {
        const bool copied = copyToHost(state, c, first);
        noteOutcome(state, indexOf(state, c), copied ? Outcome::copied : Outcome::notRecovered);
        return copied;
    }
    // A restore that waits with its batch is taken back there if its writes
    // fail; where they were written with it, each file's outcome is noted
    // there (this one's too, which may be restored although another of its
    // batch was not).
    const bool restored = restoreInPlace(state, c, first);
    if (restored) noteOutcome(state, indexOf(state, c), Outcome::recovered);
    return restored;
}

// Asks for the first character again while the name it gives is taken.
Answer<char> askFreeFirstCharacter(RecoveryState& state, const Candidate& c) {
    for (;;) {
        const Answer<char> first = askFirstCharacter();
        if (first.ended()) return first;
        if (!state.request.hostFolder.empty() || !nameTaken(state, c, first.value)) return first;
        std::printf("A file named %s is already in this directory.\n", shownName(c, first.value).c_str());
    }
}

// False when the user ended the questions (end of input, Ctrl-C).
bool handleAsking(RecoveryState& state, Candidate& c) {
    // A twin comes back as the file it is the same as.
    if (c.verdict.kind == Recovery::twin) return true;
    if (c.verdict.kind == Recovery::impossible) {
        noteOutcome(state, indexOf(state, c), Outcome::notRecovered);
        state.failed = true;
        return true;
    }
    const Recovery kind = c.verdict.kind;
    const bool sure = kind == Recovery::byTable || kind == Recovery::byEntry || kind == Recovery::directory;
    // A guess (or a conflict) is a decision for someone at a terminal: read
    // from a pipe or a file, the answer was typed before the question.
    if (!sure && !state.request.guess && !::isatty(STDIN_FILENO)) {
        std::fputs("Not asked: a guess is recovered only by an answer at a terminal (/GUESS takes it from input).\n",
                   stdout);
        noteOutcome(state, indexOf(state, c), Outcome::skipped);
        return true;
    }
    const Answer<bool> yes = askYesNo(sure ? "Recover it (Y/N)? " : "Recover it anyway (Y/N)? ");
    if (yes.ended()) return false;
    if (!yes.value) {
        noteOutcome(state, indexOf(state, c), Outcome::declined);
        return true;
    }
    // While the question waited, another program may have written the
    // drive: the restore looks at it afresh.
    dos::refreshDrive(state.drive);
    markDriveUnread(state);
    // Where the long name's checksum decides the first character, nothing
    // is asked, unless a live file has that name now.
    if (c.decidedFirst && (!state.request.hostFolder.empty() || !nameTaken(state, c, *c.decidedFirst))) {
        if (!recover(state, c, *c.decidedFirst)) state.failed = true;
        return true;
    }
    const Answer<char> first = askFreeFirstCharacter(state, c);
    if (first.ended()) return false;
    if (!recover(state, c, first.value)) state.failed = true;
    return true;
}

void handleAll(RecoveryState& state, Candidate& c) {
    if (c.verdict.kind == Recovery::twin) return;
    if (!restoredByAll(c.verdict, state.tableUnusable, state.request.guess)) {
        noteOutcome(state, indexOf(state, c), Outcome::notRecovered);
        state.failed = true;
        return;
    }
    char first = state.request.hostFolder.empty() ? freeFirstCharacter(state, c) : '#';
    if (c.decidedFirst && (!state.request.hostFolder.empty() || !nameTaken(state, c, *c.decidedFirst)))
        first = *c.decidedFirst;
    if (!recover(state, c, first)) state.failed = true;
}

// Directories first (a directory before the directories and files in it),
// then what is certain, then the guesses.
int rank(const Candidate& c) {
    switch (c.verdict.kind) {
        case Recovery::directory: return 0;
        case Recovery::byEntry:
        case Recovery::byTable: return 1;
        case Recovery::byGuess: return 2;
        case Recovery::conflict:
        case Recovery::impossible:
        case Recovery::twin: break;
    }
    return 3;
}

int finish(RecoveryState& state, int code) {
    dos::restoreAndSelect(state.savedBreakVectors, state.startingDrive);
    if (state.report.out == nullptr) return code;
    const bool written = writeJsonReport(state, state.report.out);
    if (std::fclose(state.report.out) != 0 || !written) {
        std::fprintf(stderr, "unquenz: the report could not be written completely to %s\n",
                     state.request.reportFile.c_str());
        code = code == 0 ? 1 : code;
    }
    state.report.out = nullptr;
    return code;
}

bool isFolder(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Reads the drive and finds the place and the name the command line gives.
// False, with the message, when there is nothing to look at.
bool locate(RecoveryState& state) {
    // An erased file may be named by its long name, a directory by its own.
    std::string rest = dos::shortPathName(state.request.spec, dos::LeafEntries::erased);
    const std::optional<dos::Drive> drive = dos::Drive::ofPath(rest, state.startingDrive);
    if (dos::Drive::hasPrefix(rest)) rest = rest.substr(2);
    const dos::DosResult<std::string> current = drive ? dos::getCurrentDirectory(*drive) : dos::DosError::invalidDrive;
    if (!current) {
        std::fputs("Invalid drive specification\n", stdout);
        dos::adviseUnknownDrive(state.request.spec);
        return false;
    }
    std::optional<Target> target = resolveTarget(rest, *current);
    state.drive = *drive;
    state.tablePath[0] = drive->letter();
    if (!readLayout(state) || !readFat(state)) return false;
    common::warnOfDifferingFatCopies(state.drive, "unquenz");
    readTable(state);
    if (!gatherEvidence(state)) return false;
    std::optional<std::size_t> place = target ? findPlace(state, target->components) : std::nullopt;
    if (!place) {
        std::fputs("Path not found\n", stdout);
        return false;
    }
    // A name without wild cards that is a live directory means every erased
    // file in it.
    if (target->name.find_first_of("*?") == std::string::npos) {
        if (const std::optional<dos::ShortName> name = dos::toShortName(target->name, false))
            if (const std::optional<std::size_t> child = liveChild(state, *place, *name)) {
                place = child;
                target->name = "*.*";
            }
    }
    const std::optional<dos::ShortName> pattern = dos::toShortName(target->name, true);
    if (!pattern) {
        std::fputs("File not found\n", stdout);
        return false;
    }
    state.target = *place;
    state.pattern = *pattern;
    state.orphansOffered = !state.request.hostFolder.empty() && state.target == 0;
    gatherOrphansToOffer(state);
    return true;
}

// Lists, recovers or asks for each chosen candidate.
void handleEach(RecoveryState& state, const std::vector<std::size_t>& chosen) {
    for (std::size_t i : chosen) {
        Candidate& c = state.candidates[i];
        // What waits is written first where this one cannot wait with it.
        if (state.batching && !joinsPendingRestores(state, c)) writePendingRestores(state);
        if (dos::driveChangedByOther(state.drive)) {
            state.failed = true;
            return;
        }
        printEntry(state, c);
        noteOutcome(state, i,
                    c.verdict.kind == Recovery::twin   ? Outcome::twin
                    : state.request.mode == Mode::list ? Outcome::listed
                                                       : Outcome::notRecovered);
        if (state.request.mode == Mode::list) continue;
        if (state.request.mode == Mode::all) {
            handleAll(state, c);
        } else if (!handleAsking(state, c)) {
            state.failed = true;
            return;
        }
        if (state.pending.files.empty()) printHeldOutput(state);
        // Another program changed the drive under a restore: nothing more
        // is done on what this run read of it.
        if (dos::driveChangedByOther(state.drive)) {
            state.failed = true;
            return;
        }
    }
}

void handleChosen(RecoveryState& state, std::vector<std::size_t> chosen) {
    if (state.request.mode != Mode::list)
        std::stable_sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
            return rank(state.candidates[a]) < rank(state.candidates[b]);
        });
    state.report.files.assign(state.candidates.size(), FileReport{});
    state.report.chosen = chosen;
    // /ALL in place restores file after file without waiting for anyone:
    // while the run's session holds the drive, one barrier serves many.
    state.batching = state.request.mode == Mode::all && state.request.hostFolder.empty() && dos::driveHeld(state.drive);
    handleEach(state, chosen);
    writePendingRestores(state);
    state.batching = false;
}

}  // namespace

int runUnquenz(RecoveryState& state, const std::vector<std::string>& arguments) {
    dos::installBreakGuard(state.savedBreakVectors);
    state.startingDrive = dos::getCurrentDrive();
    if (!parseCommandLine(arguments, state.request)) return finish(state, 1);
    if (state.request.help) {
        printHelp();
        return finish(state, 0);
    }
    if (!state.request.hostFolder.empty() && !isFolder(state.request.hostFolder)) {
        std::printf("Folder not found - %s\n", state.request.hostFolder.c_str());
        return finish(state, 1);
    }
    if (!state.request.reportFile.empty()) {
        state.report.out = std::fopen(state.request.reportFile.c_str(), "we");
        if (state.report.out == nullptr) {
            std::fprintf(stderr, "unquenz: the report cannot be written to %s: %s\n", state.request.reportFile.c_str(),
                         std::strerror(errno));
            return finish(state, 1);
        }
    }
    if (!locate(state)) return finish(state, 1);
    // Selected first: of twins, the one named is the one judged.
    select(state);
    judge(state);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < state.candidates.size(); ++i)
        if (state.candidates[i].selected) chosen.push_back(i);
    if (chosen.empty()) {
        std::fputs("No erased files found.\n", stdout);
        return finish(state, state.request.mode == Mode::list && !state.tableUnusable ? 0 : 1);
    }
    if (state.tableUnusable) {
        state.failed = true;
        if (state.request.mode == Mode::all && !state.request.guess)
            std::fputs("Without it only empty files are recovered; /GUESS allows guesses.\n", stdout);
    }
    handleChosen(state, std::move(chosen));
    if (state.request.mode == Mode::all) printClosingCount(state);
    if (dos::driveChangedByOther(state.drive)) return finish(state, dos::driveChangedExitCode);
    return finish(state, state.failed ? 1 : 0);
}

}  // namespace unquenz
