// SPDX-License-Identifier: MIT
#include "unquenz/report_output.h"

#include <string>

#include "unquenz/entry_name.h"
#include "unquenz/verdict_words.h"

namespace unquenz {

namespace {

// A JSON string: quotes, backslashes and control characters escaped; the
// rest (UTF-8) as it stands.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where plain char is signed, a UTF-8 byte such as C3h would be negative and pass the test
        // for control characters below; unsigned, it is copied as it stands.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// For fields where empty means there is nothing to tell: an unquoted null, not an empty string.
std::string jsonOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

const char* howWord(Recovery kind) {
    switch (kind) {
        case Recovery::byEntry: return "entry";
        case Recovery::byTable: return "table";
        case Recovery::byGuess: return "guess";
        case Recovery::directory: return "directory";
        case Recovery::conflict: return "conflict";
        case Recovery::twin: return "twin";
        case Recovery::impossible: break;
    }
    return "none";
}

const char* outcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::notReached: return "not reached";
        case Outcome::listed: return "listed";
        case Outcome::recovered: return "recovered";
        case Outcome::copied: return "copied";
        case Outcome::notRecovered: return "not recovered";
        case Outcome::declined: return "declined";
        case Outcome::skipped: return "skipped";
        case Outcome::twin: return "twin";
    }
    return "";
}

}  // namespace

// report.files is indexed like state.candidates; an index beyond its end is ignored.
void noteOutcome(RecoveryState& state, std::size_t index, Outcome outcome) {
    if (index < state.report.files.size()) state.report.files[index].outcome = outcome;
}

// Pending restores must be written first: writePendingRestores notes their outcomes and prints the
// lines held back, which would otherwise follow this count.
void printClosingCount(const RecoveryState& state) {
    std::size_t recovered = 0;
    std::size_t not_ = 0;
    for (std::size_t i : state.report.chosen) {
        const Outcome o = state.report.files[i].outcome;
        // Twins count on neither side: one recovered, one copied, one declined and one twin give
        // "2 files recovered, 1 not."
        if (o == Outcome::twin) continue;
        if (o == Outcome::recovered || o == Outcome::copied)
            ++recovered;
        else
            ++not_;
    }
    std::printf("%zu file%s recovered, %zu not.\n", recovered, recovered == 1 ? "" : "s", not_);
}

bool writeJsonReport(const RecoveryState& state, std::FILE* out) {
    for (std::size_t i : state.report.chosen) {
        const Candidate& c = state.candidates[i];
        const FileReport& r = state.report.files[i];
        // The words from howWord and outcomeWord go in unescaped, so they must stay free of quotes
        // and backslashes.
        const std::string line =
            "{\"path\":" + jsonString(shownPath(state, c)) +
            ",\"long_name\":" + (c.longName ? jsonString(c.longName->text) : std::string("null")) +
            ",\"size\":" + std::to_string(c.size) + ",\"directory\":" + (c.isDirectory ? "true" : "false") +
            ",\"verdict\":" + jsonString(describe(state, c)) + ",\"how\":\"" + howWord(c.verdict.kind) +
            "\",\"outcome\":\"" + outcomeWord(r.outcome) + "\",\"written\":" + jsonOrNull(r.written) +
            ",\"sha256\":" + jsonOrNull(r.sha256) + "}\n";
        // Stops at the first failure; lines already written stay in the stream.
        if (std::fputs(line.c_str(), out) == EOF) return false;
    }
    // Buffered output may fail only when flushed, so success is known only here. The stream stays
    // open for the caller.
    return std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace unquenz
