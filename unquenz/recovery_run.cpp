#include "unquenz/recovery_run.h"

#include <cstdio>
#include <optional>

#include "dos/break_guard.h"
#include "dos/bytes.h"
#include "dos/services.h"
#include "dos/code_page.h"
#include "dos/short_name.h"
#include "dos/short_path.h"
#include "unquenz/command_line.h"
#include "unquenz/long_names.h"
#include "unquenz/recoverability.h"
#include "unquenz/restoring.h"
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

bool isErasedFile(const std::uint8_t* e) {
    return e[0] == 0xE5 && (e[11] & 0x0F) != 0x0F && !(e[11] & (dos::attrVolumeLabel | dos::attrDirectory));
}

// The first character is lost in an erased entry, so it is not compared.
bool matches(const dos::ShortName& pattern, const std::uint8_t* e) {
    for (std::size_t i = 1; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != e[i]) return false;
    return true;
}

// A name without wild cards that is a live directory means every erased
// file in it.
bool descendInto(RecoveryState& state, Target& target) {
    if (target.name.find_first_of("*?") != std::string::npos) return false;
    const std::optional<dos::ShortName> name = dos::toShortName(target.name, false);
    if (!name) return false;
    for (std::size_t i = 0; i < state.directory.entryCount(); ++i) {
        const std::uint8_t* e = state.directory.entry(i);
        if (e[0] == 0x00) break;
        if (e[0] != 0xE5 && (e[11] & 0x0F) != 0x0F && (e[11] & dos::attrDirectory) &&
            std::equal(name->begin(), name->end(), e)) {
            target.components.push_back(*name);
            target.name = "*.*";
            return true;
        }
    }
    return false;
}

// The first character the long name's checksum decides, where it does.
std::optional<char> decidedFirst(const RecoveryState& state, std::size_t index) {
    const std::optional<dos::LongName> name = erasedLongName(state.directory, index);
    if (!name) return std::nullopt;
    const std::optional<std::uint8_t> first = decidedFirstCharacter(state.directory, index, *name);
    if (!first) return std::nullopt;
    return static_cast<char>(*first);
}

// The name (the first character '?' unless the long name decides it), and
// the long name beside it in double quotes, which no long name holds.
void printEntry(const RecoveryState& state, const Candidate& c) {
    const std::uint8_t* e = state.directory.bytes.data() + 32 * c.index;
    const std::uint16_t date = dos::load16(e + 24);
    const std::uint16_t time = dos::load16(e + 22);
    std::string name = nameWith(state, c.index, decidedFirst(state, c.index).value_or('?'));
    // Padded by characters, not bytes: the name may hold UTF-8.
    const std::size_t width = dos::decodeUtf8(name).value_or(std::u32string(name.size(), ' ')).size();
    if (width < 12) name.append(12 - width, ' ');
    if (const std::optional<dos::LongName> longName = erasedLongName(state.directory, c.index))
        name += " \"" + longName->text + "\"";
    std::printf("%s %10u  %02u-%02u-%04u  %2u:%02u  %s\n", name.c_str(),
                static_cast<unsigned>(dos::load32(e + 28)), (date >> 5) & 15u, date & 31u, 1980u + (date >> 9),
                static_cast<unsigned>(time >> 11), (time >> 5) & 63u, describe(c).c_str());
}

// Puts `question` and reads one key, echoed upper-cased; empty at the end
// of input.
std::optional<char> askKey(const char* question) {
    std::fputs(question, stdout);
    const std::optional<std::uint8_t> key = dos::readKey();
    if (!key) {
        std::fputs("\n", stdout);
        return std::nullopt;
    }
    const char c = dos::upperDos(static_cast<char>(*key));
    std::printf("%c\n", c >= ' ' ? c : ' ');
    return c;
}

// Asks until Y or N; empty at the end of input.
std::optional<bool> askYesNo(const char* question) {
    for (;;) {
        const std::optional<char> c = askKey(question);
        if (!c) return std::nullopt;
        if (*c == 'Y') return true;
        if (*c == 'N') return false;
    }
}

std::optional<char> askFirstCharacter() {
    for (;;) {
        const std::optional<char> c = askKey("First character of the name: ");
        if (!c || validFirstCharacter(*c)) return c;
        std::fputs("That character cannot begin a file name.\n", stdout);
    }
}

// The first free character of the fixed list for an in-place restore.
char freeFirstCharacter(const RecoveryState& state, std::size_t index) {
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (!nameTaken(state, index, *c)) return *c;
    return '#';
}

bool recover(RecoveryState& state, const Candidate& c, char first) {
    if (!state.request.hostFolder.empty()) return copyToHost(state, c, first);
    // The FAT is read again just before the change, so that nothing another
    // program allocated since the start is taken over.
    if (!readFat(state)) return false;
    const Candidate fresh = assess(state, c.index);
    if (fresh.how == Recovery::impossible) {
        std::printf("%s is no longer recoverable: %s.\n", nameWith(state, c.index, '?').c_str(), fresh.reason.c_str());
        return false;
    }
    return restoreInPlace(state, fresh, first);
}

// Returns false when the user ended the questions (end of input).
bool handleAsking(RecoveryState& state, const Candidate& c) {
    if (c.how == Recovery::impossible) {
        state.failed = true;
        return true;
    }
    const char* question = c.how == Recovery::byGuess ? "Recover it anyway (Y/N)? " : "Recover it (Y/N)? ";
    const std::optional<bool> yes = askYesNo(question);
    if (!yes) return false;
    if (!*yes) return true;
    // Where the long name's checksum decides the first character, nothing
    // is asked, unless a live file has that name now.
    std::optional<char> first = decidedFirst(state, c.index);
    if (first && nameTaken(state, c.index, *first)) first.reset();
    if (!first) first = askFirstCharacter();
    if (!first) return false;
    if (!recover(state, c, *first)) state.failed = true;
    return true;
}

int finish(RecoveryState& state, int code) {
    dos::restoreAndSelect(state.savedBreakVectors, state.startingDrive);
    return code;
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
    // An erased file may be named by its long name, a directory by its own.
    std::string rest = dos::shortPathName(state.request.spec, dos::LeafEntries::erased);
    std::uint8_t drive = state.startingDrive;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = static_cast<std::uint8_t>(static_cast<unsigned char>(rest[0]) - 'A' + 1);
        rest = rest.substr(2);
    }
    const dos::DosResult<std::string> current = dos::getCurrentDirectory(drive);
    if (drive < 1 || drive > 26 || !current) {
        std::fputs("Invalid drive specification\n", stdout);
        return finish(state, 1);
    }
    std::optional<Target> target = resolveTarget(rest, *current);
    state.layout.drive = static_cast<std::uint8_t>(drive - 1);
    state.tablePath[0] = static_cast<char>('A' + drive - 1);
    if (!readLayout(state) || !readFat(state)) return finish(state, 1);
    if (!target || !readDirectory(state, target->components)) {
        std::fputs("Path not found\n", stdout);
        return finish(state, 1);
    }
    if (descendInto(state, *target) && !readDirectory(state, target->components)) {
        std::fputs("Path not found\n", stdout);
        return finish(state, 1);
    }
    const std::optional<dos::ShortName> pattern = dos::toShortName(target->name, true);
    if (!pattern) {
        std::fputs("File not found\n", stdout);
        return finish(state, 1);
    }
    state.pattern = *pattern;
    readTable(state);

    // A never-used entry ends the directory: what lies beyond it is no entry
    // that DOS would see, erased or not.
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < state.directory.entryCount(); ++i) {
        const std::uint8_t* e = state.directory.entry(i);
        if (e[0] == 0x00) break;
        if (isErasedFile(e) && matches(state.pattern, e)) candidates.push_back(assess(state, i));
    }
    if (candidates.empty()) {
        std::fputs("No erased files found.\n", stdout);
        return finish(state, state.request.mode == Mode::list ? 0 : 1);
    }
    for (const Candidate& c : candidates) {
        printEntry(state, c);
        if (state.request.mode == Mode::list) continue;
        if (state.request.mode == Mode::all) {
            if (c.how == Recovery::impossible) {
                state.failed = true;
                continue;
            }
            const std::optional<char> decided = decidedFirst(state, c.index);
            char first = state.request.hostFolder.empty() ? freeFirstCharacter(state, c.index) : '#';
            if (decided && (!state.request.hostFolder.empty() || !nameTaken(state, c.index, *decided))) first = *decided;
            if (!recover(state, c, first)) state.failed = true;
            continue;
        }
        if (!handleAsking(state, c)) {
            state.failed = true;
            break;
        }
    }
    return finish(state, state.failed ? 1 : 0);
}

}  // namespace unquenz
