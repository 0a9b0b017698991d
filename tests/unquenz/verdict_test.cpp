// SPDX-License-Identifier: MIT
// unquenz's judge over evidence made by hand, no image: a small FAT12
// volume of clusters 2 to 21, 512 bytes each, the clusters in use now, the
// links the table records, and a few erased entries; every entry's verdict
// is checked, kind, clusters and reason. Then the words each verdict
// becomes, and which verdicts /ALL restores with and without a usable table.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "unquenz/recoverability.h"
#include "unquenz/verdict.h"
#include "unquenz/verdict_words.h"

namespace {

using unquenz::EntryEvidence;
using unquenz::Reason;
using unquenz::Recovery;
using unquenz::Verdict;
using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

constexpr std::uint32_t lastCluster = 21;
constexpr std::uint16_t endMark = 0xFFF;
constexpr std::uint32_t early = 1;  // stamps: written earlier, later
constexpr std::uint32_t late = 2;

struct Link {
    std::uint32_t from;
    std::uint16_t to;
};

// What the table records: none at all, or chains (each cluster linked to
// the next, an end mark after the last) and single links besides.
struct Table {
    bool present = false;
    std::vector<std::vector<std::uint32_t>> chains;
    std::vector<Link> links;
};

const Table noTable{};

Table chains(std::initializer_list<std::vector<std::uint32_t>> list) { return Table{true, list, {}}; }

EntryEvidence file(std::uint32_t start, std::uint32_t size, std::uint32_t stamp = early) {
    return EntryEvidence{start, size, stamp, false, {}};
}

// The same, named by the command line.
EntryEvidence named(EntryEvidence entry) {
    entry.named = true;
    return entry;
}

// The same, in a directory cluster that no directory found holds.
EntryEvidence orphaned(EntryEvidence entry) {
    entry.orphan = true;
    return entry;
}

EntryEvidence directory(std::uint32_t start, std::vector<std::uint32_t> found, std::uint32_t stamp = early) {
    return EntryEvidence{start, 0, stamp, true, std::move(found)};
}

Verdict recovered(Recovery kind, std::vector<std::uint32_t> clusters = {}) {
    return Verdict{kind, std::move(clusters), Reason::recoverable, 0, unquenz::none};
}

Verdict lost(Reason reason, std::uint32_t cluster = 0, std::size_t cited = unquenz::none) {
    return Verdict{Recovery::impossible, {}, reason, cluster, cited};
}

Verdict twinOf(std::size_t cited) { return Verdict{Recovery::twin, {}, Reason::recoverable, 0, cited}; }

Verdict crossed(std::vector<std::uint32_t> clusters, std::uint32_t cluster, std::size_t cited) {
    return Verdict{Recovery::byGuess, std::move(clusters), Reason::crossedBy, cluster, cited};
}

Verdict inConflict(std::vector<std::uint32_t> clusters, std::uint32_t cluster, std::size_t cited) {
    return Verdict{Recovery::conflict, std::move(clusters), Reason::sameStamp, cluster, cited};
}

unquenz::Evidence evidence(const std::vector<std::uint32_t>& inUse, const Table& table,
                           std::vector<EntryEvidence> entries) {
    unquenz::Evidence e;
    e.lastCluster = lastCluster;
    e.bytesPerCluster = 512;
    e.fat12 = true;
    e.fat.assign(lastCluster + 1, 0);
    for (std::uint32_t k : inUse) e.fat[k] = endMark;
    if (table.present) {
        e.table.assign(lastCluster + 1, 0);
        for (const std::vector<std::uint32_t>& chain : table.chains)
            for (std::size_t i = 0; i < chain.size(); ++i)
                e.table[chain[i]] = i + 1 < chain.size() ? static_cast<std::uint16_t>(chain[i + 1]) : endMark;
        for (const Link& link : table.links) e.table[link.from] = link.to;
    }
    e.entries = std::move(entries);
    return e;
}

// A verdict in one line, so that a mismatch shows every field.
std::string shown(const Verdict& v) {
    std::ostringstream out;
    out << "kind " << static_cast<int>(v.kind) << ", clusters {";
    for (std::uint32_t k : v.clusters) out << ' ' << k;
    out << " }, reason " << static_cast<int>(v.reason) << ", cluster " << v.cluster << ", cites ";
    if (v.cited == unquenz::none)
        out << "none";
    else
        out << v.cited;
    return out.str();
}

struct JudgeCase {
    const char* name;
    std::vector<std::uint32_t> inUse;
    Table table;
    std::vector<EntryEvidence> entries;
    std::vector<Verdict> expected;  // one for each entry, in order
};

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, GivesEachEntryItsVerdict) {
    const JudgeCase& c = GetParam();
    const std::vector<Verdict> verdicts = unquenz::judge(evidence(c.inUse, c.table, c.entries));
    ASSERT_EQ(verdicts.size(), c.expected.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_EQ(shown(verdicts[i]), shown(c.expected[i])) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, Judge,
    ::testing::Values(
        // ---- One entry on its own
        JudgeCase{"EmptyFileByItsEntry", {}, noTable, {file(0, 0)}, {recovered(Recovery::byEntry)}},
        JudgeCase{"StartNamesNoCluster",
                  {},
                  chains({{2}}),
                  {file(0, 100), file(lastCluster + 1, 100)},
                  {lost(Reason::noStartCluster), lost(Reason::noStartCluster)}},
        JudgeCase{"StartInUseNow", {2}, chains({{2, 3, 4}}), {file(2, 1500)}, {lost(Reason::inUse, 2)}},
        JudgeCase{
            "TableChainFits", {3}, chains({{2, 5, 4}}), {file(2, 1500)}, {recovered(Recovery::byTable, {2, 5, 4})}},
        JudgeCase{"TableChainInUseNow", {5}, chains({{2, 5, 6}}), {file(2, 1500)}, {lost(Reason::inUse, 5)}},
        // A table chain that does not fit the size is no evidence: a guess.
        JudgeCase{"TableChainShorterThanTheSize",
                  {},
                  chains({{2, 7}}),
                  {file(2, 1500)},
                  {recovered(Recovery::byGuess, {2, 3, 4})}},
        JudgeCase{"TableChainLongerThanTheSize",
                  {},
                  chains({{2, 7, 8}}),
                  {file(2, 1000)},
                  {recovered(Recovery::byGuess, {2, 3})}},
        JudgeCase{"TableChainLoops",
                  {},
                  Table{true, {}, {{2, 3}, {3, 2}}},
                  {file(2, 1500)},
                  {recovered(Recovery::byGuess, {2, 3, 4})}},
        JudgeCase{"TableChainLeavesTheDrive",
                  {},
                  Table{true, {}, {{2, 30}}},
                  {file(2, 1000)},
                  {recovered(Recovery::byGuess, {2, 3})}},
        JudgeCase{"NoTableGuessStepsOverClustersInUse",
                  {3, 5},
                  noTable,
                  {file(2, 1500)},
                  {recovered(Recovery::byGuess, {2, 4, 6})}},
        JudgeCase{"GuessRunsPastTheLastCluster", {21}, noTable, {file(19, 1500)}, {lost(Reason::pastLastCluster)}},
        JudgeCase{"SizeNearFourGigabytes", {}, noTable, {file(2, 0xFFFFFFFF)}, {lost(Reason::pastLastCluster)}},
        JudgeCase{"DirectoryByItsCheckedClusters",
                  {},
                  noTable,
                  {directory(2, {2, 4})},
                  {recovered(Recovery::directory, {2, 4})}},
        JudgeCase{"DirectoryNotFound", {}, noTable, {directory(2, {})}, {lost(Reason::noDirectory)}},
        JudgeCase{"DirectoryClusterInUseNow", {4}, noTable, {directory(2, {2, 4})}, {lost(Reason::inUse, 4)}},
        // Nested erased directories whose clusters interleave but that share
        // none are no conflict of each other, whatever their stamps.
        JudgeCase{"NestedDirectoriesOfOneStampSharingNothing",
                  {},
                  noTable,
                  {directory(2, {2, 4, 6}), directory(3, {3, 5, 7})},
                  {recovered(Recovery::directory, {2, 4, 6}), recovered(Recovery::directory, {3, 5, 7})}},
        JudgeCase{"NestedDirectoriesAndTheirFilesSharingNothing",
                  {},
                  chains({{9, 11}}),
                  {directory(2, {2, 5}), directory(3, {3, 6}, late), file(4, 512), file(7, 600, late), file(9, 1024)},
                  {recovered(Recovery::directory, {2, 5}), recovered(Recovery::directory, {3, 6}),
                   recovered(Recovery::byGuess, {4}), recovered(Recovery::byGuess, {7, 8}),
                   recovered(Recovery::byTable, {9, 11})}},
        // ---- Entries against each other
        // A later entry begins inside the chain: the table's chain no longer
        // stands, and the guess meets the later one's clusters.
        JudgeCase{"LaterEntryBeginsInsideTheTableChain",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 1500), file(3, 512, late)},
                  {lost(Reason::reused, 3, 1), recovered(Recovery::byGuess, {3})}},
        JudgeCase{"EarlierEntryBeginsInsideTheTableChain",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 1500, late), file(3, 512)},
                  {recovered(Recovery::byTable, {2, 3, 4}), lost(Reason::reused, 3, 0)}},
        JudgeCase{"LaterEntryBeginsInsideTheDirectory",
                  {},
                  noTable,
                  {directory(2, {2, 5}), file(5, 512, late)},
                  {lost(Reason::reused, 5, 1), recovered(Recovery::byGuess, {5})}},
        JudgeCase{"LaterTableChainKeepsASharedCluster",
                  {},
                  chains({{2, 3, 6}, {4, 5, 6}}),
                  {file(2, 1500), file(4, 1500, late)},
                  {lost(Reason::reused, 6, 1), recovered(Recovery::byTable, {4, 5, 6})}},
        JudgeCase{"TableChainsOfOneStampShareACluster",
                  {},
                  chains({{2, 3, 6}, {4, 5, 6}}),
                  {file(2, 1500), file(4, 1500)},
                  {inConflict({2, 3, 6}, 6, 1), inConflict({4, 5, 6}, 6, 0)}},
        JudgeCase{"OneStampBeginningInsideATableChain",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 1500), file(3, 1024)},
                  {inConflict({2, 3, 4}, 3, 1), inConflict({3, 4}, 3, 0)}},
        // Written around a live file, the later file says nothing of the
        // clusters beyond it: the earlier chain stands and is stepped over.
        JudgeCase{"GuessStepsOverAnEarlierTableChain",
                  {3},
                  chains({{4, 5}}),
                  {file(4, 1024), file(2, 1500, late)},
                  {recovered(Recovery::byTable, {4, 5}), recovered(Recovery::byGuess, {2, 6, 7})}},
        // ---- A later entry's extent over a table chain
        // The later file, deleted without a record, most likely took the
        // clusters after its start: the chain is reused by its guess.
        JudgeCase{"LaterExtentCrossesTheTableChain",
                  {},
                  chains({{3, 4}}),
                  {file(3, 1024), file(2, 1500, late)},
                  {lost(Reason::reused, 3, 1), recovered(Recovery::byGuess, {2, 3, 4})}},
        // The later file is lost itself (a later one begins in its run): the
        // chain it crosses stays a guess that names it.
        JudgeCase{"LostLaterExtentLeavesTheChainAGuess",
                  {},
                  chains({{4, 5, 6}}),
                  {file(4, 1536), file(2, 2048, late), file(3, 512, late + 1)},
                  {crossed({4, 5, 6}, 4, 1), lost(Reason::reused, 3, 2), recovered(Recovery::byGuess, {3})}},
        JudgeCase{"LaterTableChainOfALostFileCrosses",
                  {7},
                  chains({{3, 4}, {7, 8, 4}}),
                  {file(3, 1024), file(7, 1536, late)},
                  {crossed({3, 4}, 4, 1), lost(Reason::inUse, 7)}},
        JudgeCase{"EarlierExtentLeavesTheChain",
                  {},
                  chains({{4, 5}}),
                  {file(4, 1024, late), file(2, 2048)},
                  {recovered(Recovery::byTable, {4, 5}), lost(Reason::reused, 4, 0)}},
        JudgeCase{"GuessRunsIntoALaterTableChain",
                  {},
                  chains({{3, 4}}),
                  {file(3, 1024, late), file(2, 1500)},
                  {recovered(Recovery::byTable, {3, 4}), lost(Reason::reused, 3, 0)}},
        // The later entry begins in the conflict's chain, but the tie ended
        // the look before it: its start belongs to the conflict, written
        // earlier.
        JudgeCase{"GuessStartsInAnEarlierConflict",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 1500), file(2, 1200), file(3, 512, late)},
                  {inConflict({2, 3, 4}, 2, 1), inConflict({2, 3, 4}, 2, 0), lost(Reason::belongsTo, 3, 1)}},
        // ---- An entry of a folder found no more: evidence only
        // Its extent crosses the chain: a guess that names it; it is not
        // recoverable itself.
        JudgeCase{"LaterOrphanExtentCrossesTheTableChain",
                  {},
                  chains({{4, 5}}),
                  {file(4, 1024), orphaned(file(3, 1536, late))},
                  {crossed({4, 5}, 4, 1), lost(Reason::noDirectory)}},
        // It begins inside the chain: a guess still, never lost by it.
        JudgeCase{"LaterOrphanStartInTheChainOnlyCrosses",
                  {},
                  chains({{4, 5}}),
                  {file(4, 1024), orphaned(file(5, 512, late))},
                  {crossed({4, 5}, 5, 1), lost(Reason::noDirectory)}},
        // Start, size, date and time alike: no twin of it.
        JudgeCase{"OrphanIsNoTwin",
                  {},
                  chains({{4, 5}}),
                  {file(4, 1024), orphaned(file(4, 1024))},
                  {recovered(Recovery::byTable, {4, 5}), lost(Reason::noDirectory)}},
        JudgeCase{"EarlierOrphanTellsNothing",
                  {},
                  chains({{4, 5}}),
                  {file(4, 1024, late), orphaned(file(3, 1536))},
                  {recovered(Recovery::byTable, {4, 5}), lost(Reason::noDirectory)}},
        // A guess takes the clusters where it begins: it holds no claim.
        JudgeCase{"GuessOverAnOrphanStart",
                  {},
                  noTable,
                  {file(3, 1024), orphaned(file(4, 512, late))},
                  {recovered(Recovery::byGuess, {3, 4}), lost(Reason::noDirectory)}},
        // ---- Entries of one date and time, decided by what they hold
        JudgeCase{"TieDecidedByChainLength",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 512), file(2, 1500)},
                  {lost(Reason::tableChainOf, 2, 1), recovered(Recovery::byTable, {2, 3, 4})}},
        JudgeCase{"TieDecidedByAStartInsideTheChain",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 1500), file(3, 1536)},
                  {recovered(Recovery::byTable, {2, 3, 4}), lost(Reason::tableChainOf, 3, 0)}},
        // A directory's clusters are checked by their entries: the table
        // decides nothing against it.
        JudgeCase{"TieWithADirectoryStaysAConflict",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 1500), directory(3, {3})},
                  {inConflict({2, 3, 4}, 3, 1), inConflict({3}, 3, 0)}},
        // ---- Twins: one file seen twice
        JudgeCase{"TwinsAreOneFile",
                  {},
                  chains({{2, 3, 4}}),
                  {file(2, 1500), file(2, 1500)},
                  {recovered(Recovery::byTable, {2, 3, 4}), twinOf(0)}},
        JudgeCase{"TheNamedTwinIsJudged",
                  {},
                  noTable,
                  {file(2, 1500), named(file(2, 1500)), file(2, 1500)},
                  {twinOf(1), recovered(Recovery::byGuess, {2, 3, 4}), twinOf(1)}},
        JudgeCase{
            "TwinsOfALostFile", {2}, noTable, {file(2, 1500), file(2, 1500)}, {lost(Reason::inUse, 2), twinOf(0)}},
        JudgeCase{"SameStartAndStampOtherSizeIsNoTwin",
                  {},
                  noTable,
                  {file(2, 1500), file(2, 1400)},
                  {inConflict({2, 3, 4}, 2, 1), inConflict({2, 3, 4}, 2, 0)}},
        JudgeCase{"GuessesOfOneStampOnOneStart",
                  {},
                  noTable,
                  {file(2, 1024), file(2, 1500)},
                  {inConflict({2, 3}, 2, 1), inConflict({2, 3, 4}, 2, 0)}},
        JudgeCase{"GuessRunsStraightIntoAnEarlierStart",
                  {},
                  noTable,
                  {file(5, 512), file(4, 1024, late)},
                  {recovered(Recovery::byGuess, {5}), lost(Reason::guessMeetsStart, 5, 0)}},
        JudgeCase{"GuessOfOneStampRunsIntoAStart",
                  {},
                  noTable,
                  {file(2, 1500), file(3, 512)},
                  {lost(Reason::guessMeetsStart, 3, 1), recovered(Recovery::byGuess, {3})}},
        // Written around a live file, a guess keeps the free clusters
        // beyond it, where an earlier entry began.
        JudgeCase{"GuessAroundALiveFileKeepsItsRun",
                  {5},
                  noTable,
                  {file(6, 512), file(4, 1536, late)},
                  {lost(Reason::reused, 6, 1), recovered(Recovery::byGuess, {4, 6, 7})}},
        JudgeCase{"EmptyFileClaimsNothing",
                  {},
                  chains({{2, 3}}),
                  {file(2, 1024), file(3, 0, late)},
                  {recovered(Recovery::byTable, {2, 3}), recovered(Recovery::byEntry)}},
        JudgeCase{"LostEntryLeavesItsClustersToAGuess",
                  {},
                  noTable,
                  {directory(2, {}), file(2, 1024, late)},
                  {lost(Reason::noDirectory), recovered(Recovery::byGuess, {2, 3})}},
        // Where an entry written later begins, its data went, whatever its
        // own verdict: no guess takes that cluster.
        JudgeCase{"GuessNeverTakesALaterLostEntrysStart",
                  {},
                  noTable,
                  {directory(3, {}, late), file(2, 1024)},
                  {lost(Reason::noDirectory), lost(Reason::reused, 3, 0)}},
        JudgeCase{"GuessNeverTakesTheStartOfALaterGuessThatFailed",
                  {},
                  noTable,
                  {file(2, 1536), file(4, 1024, late), file(5, 512, late + 1)},
                  {lost(Reason::reused, 4, 1), lost(Reason::reused, 5, 2), recovered(Recovery::byGuess, {5})}}),
    caseName<JudgeCase>);

// ---- The words

struct WordsCase {
    const char* name;
    Verdict verdict;
    const char* words;
};

class VerdictWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(VerdictWords, AreTheListedOnes) {
    EXPECT_EQ(unquenz::describe(GetParam().verdict, "?UB\\?EEP.TXT"), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictWords,
    ::testing::Values(
        WordsCase{"ByEntry", recovered(Recovery::byEntry), "recoverable: an empty file"},
        WordsCase{"ByTable", recovered(Recovery::byTable, {2}), "recoverable by the Vorn File Table"},
        WordsCase{"ByGuess", recovered(Recovery::byGuess, {2}),
                  "recoverable only by a guess: its clusters may hold another file's data"},
        WordsCase{"Directory", recovered(Recovery::directory, {2}),
                  "recoverable: a directory, its clusters checked by their entries"},
        WordsCase{"Conflict", inConflict({2}, 7, 0),
                  "in conflict: cluster 7 is claimed by ?UB\\?EEP.TXT too, written at the same date and time"},
        WordsCase{"Reused", lost(Reason::reused, 12, 0),
                  "not recoverable: cluster 12 was reused by ?UB\\?EEP.TXT (erased later)"},
        WordsCase{"GuessMeetsStart", lost(Reason::guessMeetsStart, 4085, 0),
                  "not recoverable: a guess would take cluster 4085, where ?UB\\?EEP.TXT begins"},
        WordsCase{"CrossedBy", crossed({4, 5}, 4, 0),
                  "recoverable only by a guess: cluster 4 may hold ?UB\\?EEP.TXT's data (erased later)"},
        WordsCase{"TableChainOf", lost(Reason::tableChainOf, 9, 0),
                  "not recoverable: cluster 9 is in the table's chain of ?UB\\?EEP.TXT, written at the same date and "
                  "time"},
        WordsCase{"Twin", twinOf(0), "the same file as ?UB\\?EEP.TXT (same start cluster, size, date and time)"},
        WordsCase{"BelongsTo", lost(Reason::belongsTo, 3, 0), "not recoverable: cluster 3 belongs to ?UB\\?EEP.TXT"},
        WordsCase{"InUse", lost(Reason::inUse, 65525), "not recoverable: cluster 65525 is in use by a file now"},
        WordsCase{"NoStartCluster", lost(Reason::noStartCluster),
                  "not recoverable: its start cluster names no cluster of the drive"},
        WordsCase{"PastLastCluster", lost(Reason::pastLastCluster),
                  "not recoverable: the file would run past the drive's last cluster"},
        WordsCase{"NoDirectory", lost(Reason::noDirectory),
                  "not recoverable: its first cluster holds no directory now"},
        WordsCase{"DirectoryUnreadable", lost(Reason::directoryUnreadable),
                  "not recoverable: its directory cannot be read"},
        WordsCase{"EntryChanged", lost(Reason::entryChanged), "not recoverable: its directory entry has changed"}),
    caseName<WordsCase>);

// ---- What /ALL restores

struct AllCase {
    const char* name;
    Recovery kind;
    bool tableUnusable;
    bool guessesAllowed;
    bool restored;
    bool crossed = false;  // a table chain that a later extent crosses
};

class RestoredByAll : public ::testing::TestWithParam<AllCase> {};

TEST_P(RestoredByAll, OnlyWhatIsCertainWithoutAUsableTable) {
    const AllCase& c = GetParam();
    const Verdict verdict = c.kind == Recovery::impossible ? lost(Reason::inUse, 2)
                            : c.kind == Recovery::conflict ? inConflict({2}, 2, 0)
                            : c.crossed                    ? crossed({2}, 2, 0)
                                                           : recovered(c.kind, {2});
    EXPECT_EQ(unquenz::restoredByAll(verdict, c.tableUnusable, c.guessesAllowed), c.restored);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, RestoredByAll,
    ::testing::Values(AllCase{"ByTable", Recovery::byTable, false, false, true},
                      AllCase{"GuessWithUsableTable", Recovery::byGuess, false, false, true},
                      AllCase{"GuessTableUnusable", Recovery::byGuess, true, false, false},
                      AllCase{"GuessTableUnusableGuessesAllowed", Recovery::byGuess, true, true, true},
                      AllCase{"DirectoryTableUnusable", Recovery::directory, true, false, false},
                      AllCase{"DirectoryTableUnusableGuessesAllowed", Recovery::directory, true, true, true},
                      AllCase{"EmptyFileTableUnusable", Recovery::byEntry, true, false, true},
                      AllCase{"ConflictNever", Recovery::conflict, false, true, false},
                      AllCase{"TwinNever", Recovery::twin, false, true, false},
                      AllCase{"CrossedChainNever", Recovery::byGuess, false, true, false, true},
                      AllCase{"ImpossibleNever", Recovery::impossible, false, true, false}),
    caseName<AllCase>);

}  // namespace
