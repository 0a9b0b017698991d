// SPDX-License-Identifier: MIT
#include "unquenz/verdict_words.h"

#include "unquenz/entry_name.h"

namespace unquenz {

// Builds the text for a verdict in layers: the candidate's describe finds the shown path of the
// cited entry, the verdict's describe picks the sentence by kind, and reasonText adds the cause
// where that sentence needs one. Nothing is printed or changed here. Both switches name every
// enumerator and have no default, so that a compiler can warn when a new one is left without
// words.
std::string reasonText(const Verdict& verdict, const std::string& cited) {
    const std::string cluster = "cluster " + std::to_string(verdict.cluster);
    switch (verdict.reason) {
        // Leaves the switch for the empty string at the end, since this value stands for no
        // reason.
        case Reason::recoverable: break;
        case Reason::noStartCluster: return "its start cluster names no cluster of the drive";
        case Reason::inUse: return cluster + " is in use by a file now";
        case Reason::noDirectory: return "its first cluster holds no directory now";
        case Reason::reused: return cluster + " was reused by " + cited + " (erased later)";
        case Reason::belongsTo: return cluster + " belongs to " + cited;
        case Reason::pastLastCluster: return "the file would run past the drive's last cluster";
        case Reason::tableChainOf:
            return cluster + " is in the table's chain of " + cited + ", written at the same date and time";
        case Reason::crossedBy: return cluster + " may hold " + cited + "'s data (erased later)";
        case Reason::folderUnknown: return "the table's chain, but its folder is gone";
        case Reason::guessMeetsStart: return "a guess would take " + cluster + ", where " + cited + " begins";
        case Reason::sameStamp: return cluster + " is claimed by " + cited + " too, written at the same date and time";
        case Reason::directoryUnreadable: return "its directory cannot be read";
        case Reason::entryChanged: return "its directory entry has changed";
    }
    return "";
}

std::string describe(const Verdict& verdict, const std::string& cited) {
    switch (verdict.kind) {
        case Recovery::byEntry: return "recoverable: an empty file";
        case Recovery::byTable: return "recoverable by the Vorn File Table";
        case Recovery::byGuess:
            // A guess may come with a reason (crossedBy, for one) or without; without one
            // reasonText would give nothing after the colon, so a general warning stands in.
            if (verdict.reason != Reason::recoverable)
                return "recoverable only by a guess: " + reasonText(verdict, cited);
            return "recoverable only by a guess: its clusters may hold another file's data";
        case Recovery::directory: return "recoverable: a directory, its clusters checked by their entries";
        case Recovery::conflict: return "in conflict: " + reasonText(verdict, cited);
        case Recovery::twin: return "the same file as " + cited + " (same start cluster, size, date and time)";
        case Recovery::impossible: break;
    }
    return "not recoverable: " + reasonText(verdict, cited);
}

std::string describe(const RecoveryState& state, const Candidate& candidate) {
    const Verdict& verdict = candidate.verdict;
    // `none` is the largest size_t and must be tested before it is used as an index. Any other
    // value has to index state.candidates.
    const std::string cited = verdict.cited != none ? shownPath(state, state.candidates[verdict.cited]) : "";
    // The note follows whatever the verdict says, even a refusal, because the verdict rests on
    // this start cluster. A start of 65541, for example, is a guessed high word of 1 over a low
    // word of 5.
    if (candidate.highWordGuessed)
        return describe(verdict, cited) +
               " (its start cluster's high word, cleared, guessed: " + std::to_string(candidate.start) + ")";
    return describe(verdict, cited);
}

}  // namespace unquenz
