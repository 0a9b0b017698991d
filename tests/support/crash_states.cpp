// SPDX-License-Identifier: MIT
#include "tests/support/crash_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace vorn_test {

namespace {

// Turns a strace log into writes grouped by flush, replays them over a starting image to build the
// states a power cut could leave, and sifts fsck.fat's report on such an image. traceWrites runs
// the command and passes the log text to parseTrace; the journal that comes back feeds
// forEachCrashState, which moves a `durable` image forward one epoch at a time and hands each new
// variation of it to the caller's check. The starting image must be copied before the traced run,
// since the journal holds only the bytes written.
constexpr std::size_t sectorBytes = 512;

// ADD_FAILURE only records the failure and lets the code run on, so the throw is what stops a
// caller from going on with a half-built journal or image.
[[noreturn]] void fail(const std::string& what) {
    ADD_FAILURE() << what;
    throw std::runtime_error(what);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line of strace's data dump: " | 00000  56 4f 52 ... 45  54 41 ...  ascii |".
// The hex pairs stand at fixed columns (an extra blank after the eighth);
// the text column after them is never read, as it may look like hex too.
void appendDumpLine(const std::string& line, std::vector<std::uint8_t>& out) {
    // Byte 0 stands at column 10, after the bar, five offset digits and two blanks; byte 7 is at
    // 31 and byte 8 at 35, one further for the extra blank.
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t at = 10 + 3 * i + (i >= 8 ? 1 : 0);
        if (at + 1 >= line.size()) return;
        const int high = hexDigit(line[at]);
        const int low = hexDigit(line[at + 1]);
        // A last line with fewer than 16 bytes has blanks where the next pair would be, which ends
        // it here.
        if (high < 0 || low < 0) return;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
}

WriteJournal parseTrace(const std::string& text) {
    // Captures the descriptor, the size asked for, the offset and the result. The result, not the
    // size asked for, decides how many bytes are kept, so a short write is recorded as short.
    static const std::regex writeCall(R"(^\d+\s+pwrite64\((\d+), .*, (\d+), (\d+)\)\s+=\s+(-?\d+))");
    static const std::regex flushCall(R"(^\d+\s+f(data)?sync\((\d+)\)\s+=\s+0)");
    // Tried last, so it catches vectored writes and any pwrite64 line that writeCall could not
    // match; failing there keeps a write from silently going missing from the journal.
    static const std::regex otherWrite(R"(^\d+\s+(pwritev2?|pwrite64)\()");
    WriteJournal journal;
    std::istringstream in(text);
    std::string line;
    // Points at the write whose dump lines are being read. A later push_back to the same epoch may
    // move that element, so the pointer is cleared at the first line that is not a dump line,
    // before anything is added.
    RecordedWrite* open = nullptr;
    std::size_t wanted = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.rfind(" | ", 0) == 0) {
            if (open != nullptr && open->bytes.size() < wanted) appendDumpLine(line, open->bytes);
            continue;
        }
        if (open != nullptr) {
            // Dump lines are taken 16 bytes at a time: a write of 20 bytes may collect 32 from two
            // lines and is cut back to 20 here.
            open->bytes.resize(std::min(open->bytes.size(), wanted));
            open = nullptr;
        }
        if (std::regex_search(line, m, writeCall)) {
            const long long done = std::stoll(m[4]);
            // With `open` left null, the dump lines that follow a skipped write are skipped too.
            if (std::stoi(m[1]) <= 2 || done <= 0) continue;
            journal.epochs.back().push_back({std::stoull(m[3]), {}});
            open = &journal.epochs.back().back();
            wanted = static_cast<std::size_t>(done);
        } else if (std::regex_search(line, m, flushCall)) {
            // A flush of any other descriptor ends the epoch, whichever file it was for. A failed
            // flush does not match flushCall and so ends nothing.
            if (std::stoi(m[2]) <= 2) continue;
            ++journal.flushes;
            journal.epochs.emplace_back();
        } else if (std::regex_search(line, m, otherWrite)) {
            fail("a write the journal cannot read: " + line);
        }
    }
    // The last write of the log has no later line to trigger the cut in the loop.
    if (open != nullptr) open->bytes.resize(std::min(open->bytes.size(), wanted));
    for (const auto& epoch : journal.epochs)
        for (const RecordedWrite& w : epoch)
            if (w.bytes.empty()) fail("a write without its data in the trace");
    return journal;
}

void apply(std::vector<std::uint8_t>& image, const RecordedWrite& w) {
    // Images keep the size they had before the run, so a write that would extend the file is an
    // error.
    if (w.offset + w.bytes.size() > image.size()) fail("a recorded write beyond the image's end");
    std::copy(w.bytes.begin(), w.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(w.offset));
}

bool overlap(const RecordedWrite& a, const RecordedWrite& b) {
    return a.offset < b.offset + b.bytes.size() && b.offset < a.offset + a.bytes.size();
}

// A write cut into the sectors it covers: what the medium keeps or loses
// one by one.
std::vector<RecordedWrite> sectorsOf(const std::vector<RecordedWrite>& epoch) {
    std::vector<RecordedWrite> pieces;
    for (const RecordedWrite& w : epoch) {
        std::size_t done = 0;
        while (done < w.bytes.size()) {
            const std::uint64_t at = w.offset + done;
            // Cuts fall on the image's sector boundaries, not on the write's start: 1000 bytes at
            // offset 700 become pieces of 324, 512 and 164 bytes.
            const std::size_t room = sectorBytes - static_cast<std::size_t>(at % sectorBytes);
            const std::size_t n = std::min(room, w.bytes.size() - done);
            pieces.push_back({at, std::vector<std::uint8_t>(w.bytes.begin() + static_cast<std::ptrdiff_t>(done),
                                                            w.bytes.begin() + static_cast<std::ptrdiff_t>(done + n))});
            done += n;
        }
    }
    return pieces;
}

// The bytes of an image that any write of the journal touches: the states
// of one run differ nowhere else.
std::vector<std::pair<std::uint64_t, std::uint64_t>> touchedRanges(const WriteJournal& journal) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& epoch : journal.epochs)
        for (const RecordedWrite& w : epoch) ranges.emplace_back(w.offset, w.offset + w.bytes.size());
    // Merging compares each range with the last merged one only, which needs them in order of
    // start. Ranges that just touch are joined too: 0 to 512 and 512 to 1024 become 0 to 1024.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes,
                          const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    // Each byte is mixed in by xor and then a multiplication, so position counts as well as value.
    // Results compare only between images hashed over the same ranges.
    std::uint64_t h = 1469598103934665603ULL;
    for (const auto& [from, to] : ranges)
        for (std::uint64_t i = from; i < to; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
    return h;
}

}  // namespace

std::size_t WriteJournal::writes() const {
    std::size_t n = 0;
    for (const auto& epoch : epochs) n += epoch.size();
    return n;
}

TracedRun traceWrites(TestEnvironment& env, const std::vector<std::string>& argv, const std::string& input) {
    const std::filesystem::path log = env.path("strace.log");
    // No signal lines: one that another process of the run receives while a
    // write is under way would split that write's line in two.
    std::vector<std::string> traced = {"strace",      "-f",         "-qq",
                                       "-o",          log.string(), "-s",
                                       "0",           "-e",         "trace=pwrite64,pwritev,pwritev2,fsync,fdatasync",
                                       "-e",          "write=all",  "-e",
                                       "signal=none", "--"};
    // The command comes after `--`, so strace does not take its options as its own. With `-s 0`
    // the call lines carry no data; the bytes come from the dump that `write=all` adds.
    traced.insert(traced.end(), argv.begin(), argv.end());
    TracedRun run;
    // LeakSanitizer, in a sanitizer build of the programs, cannot work
    // under strace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") + "detect_leaks=0";
    // The exit code is not checked here; the caller finds it in the result.
    run.result = env.run(traced, input, {"ASAN_OPTIONS=" + options});
    std::ifstream in(log);
    if (!in) fail("strace wrote no log: " + run.result.err);
    std::stringstream text;
    text << in.rdbuf();
    run.journal = parseTrace(text.str());
    std::filesystem::remove(log);
    return run;
}

void forEachCrashState(const std::vector<std::uint8_t>& before, const WriteJournal& journal, std::uint32_t seed,
                       std::size_t samples,
                       const std::function<void(const std::string&, const std::vector<std::uint8_t>&)>& check) {
    // Shared by all epochs, because the state after an epoch's last write is also the one before
    // the next epoch's first.
    std::unordered_set<std::uint64_t> seen;
    const auto ranges = touchedRanges(journal);
    const auto offer = [&](const std::string& description, const std::vector<std::uint8_t>& image) {
        if (seen.insert(fingerprint(image, ranges)).second) check(description, image);
    };
    std::mt19937 random(seed);
    std::vector<std::uint8_t> durable = before;  // every epoch before the current one, whole
    for (std::size_t e = 0; e < journal.epochs.size(); ++e) {
        const std::vector<RecordedWrite>& epoch = journal.epochs[e];
        const std::string where = "epoch " + std::to_string(e) + " of " + std::to_string(journal.epochs.size());
        std::vector<std::uint8_t> image = durable;
        // The check gets a reference to a buffer that is rewritten for the next state, so it must
        // copy whatever it wants to keep.
        offer(where + ", none of its writes", image);
        for (std::size_t i = 0; i < epoch.size(); ++i) {
            apply(image, epoch[i]);
            offer(where + ", its first " + std::to_string(i + 1) + " writes", image);
        }
        // Dropping the last write would repeat the longest proper prefix made above, so the loop
        // stops before it.
        for (std::size_t drop = 0; drop + 1 < epoch.size(); ++drop) {
            image = durable;
            for (std::size_t i = 0; i < epoch.size(); ++i)
                if (i != drop) apply(image, epoch[i]);
            offer(where + ", all its writes but write " + std::to_string(drop + 1), image);
        }
        for (std::size_t a = 0; a < epoch.size(); ++a)
            for (std::size_t b = a + 1; b < epoch.size(); ++b) {
                // Swapping writes that share no bytes changes nothing in the result.
                if (!overlap(epoch[a], epoch[b])) continue;
                image = durable;
                // Write a is held back until just after b, the others keeping their order: with
                // four writes, a = 0 and b = 2, they land as 1, 2, 0, 3.
                for (std::size_t i = 0; i < epoch.size(); ++i) {
                    if (i == a) continue;
                    apply(image, epoch[i]);
                    if (i == b) apply(image, epoch[a]);
                }
                offer(where + ", write " + std::to_string(a + 1) + " landing after write " + std::to_string(b + 1),
                      image);
            }
        const std::vector<RecordedWrite> pieces = sectorsOf(epoch);
        for (std::size_t s = 0; s < samples && !pieces.empty(); ++s) {
            std::vector<std::size_t> order(pieces.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), random);
            // Cutting the shuffled list to a random length, from none to all, picks both the
            // subset and its order. One generator serves all epochs, so repeating a sample takes
            // the same journal and sample count as well as the seed.
            order.resize(std::uniform_int_distribution<std::size_t>(0, order.size())(random));
            image = durable;
            for (std::size_t i : order) apply(image, pieces[i]);
            offer(where + ", sample " + std::to_string(s + 1) + " (seed " + std::to_string(seed) +
                      "): " + std::to_string(order.size()) + " of its " + std::to_string(pieces.size()) + " sectors",
                  image);
        }
        // The next epoch begins only after a completed flush, so it builds on all of these writes
        // in their recorded order.
        for (const RecordedWrite& w : epoch) apply(durable, w);
    }
}

std::string fsckFindingsBeyondLostClusters(const std::filesystem::path& image,
                                           const std::optional<GrowingFile>& growing) {
    const ProcessResult check = fsck(image);
    if (check.exitCode == 0) return {};
    std::istringstream in(check.out + check.err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string beyond;
    const std::string summary = image.string() + ": ";
    // A FAT32 free count that was right before clusters were lost is short
    // by exactly the clusters fsck.fat reclaims ("cluster" where it is one),
    // and those it cuts off the growing file.
    static const std::regex reclaimed("Reclaimed ([0-9]+) unused clusters?.*");
    static const std::regex wrongCount("Free cluster summary wrong \\(([0-9]+) vs\\. really ([0-9]+)\\)");
    // Summed in a pass of its own, so that the free count can be judged wherever the "Reclaimed"
    // lines stand in the report.
    unsigned long freed = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, reclaimed)) freed += std::stoul(m[1]);
    }
    bool countShortByFreed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // All three lines must match the expected path and sizes exactly; otherwise they stay in
        // the findings.
        if (growing && line == growing->path && i + 2 < lines.size() &&
            lines[i + 1] == "  File size is " + std::to_string(growing->size) + " bytes, cluster chain length is > " +
                                std::to_string(growing->coveredBytes) + " bytes." &&
            lines[i + 2] == "  Truncating file to " + std::to_string(growing->size) + " bytes.") {
            // Added during this pass, so it counts only for a free count line that comes after the
            // truncation.
            freed += growing->tailClusters;
            i += 2;
            continue;
        }
        std::smatch m;
        // "100 vs. really 103" is accepted when exactly 3 clusters were freed. A count that is too
        // high wraps round in the unsigned subtraction and does not match.
        if (std::regex_match(line, m, wrongCount) && std::stoul(m[2]) - std::stoul(m[1]) == freed && freed > 0) {
            countShortByFreed = true;
            continue;
        }
        // Accepted only directly after an accepted free count line; anywhere else it follows some
        // other repair and is reported.
        if (countShortByFreed && line == "  Auto-correcting.") {
            countShortByFreed = false;
            continue;
        }
        countShortByFreed = false;
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Reclaimed ", 0) == 0 ||
            line == "FATs differ but appear to be intact." || line == "  Using first FAT." ||
            line == "Leaving filesystem unchanged." || line.rfind(summary, 0) == 0 ||
            line.rfind("Free cluster summary uninitialized ", 0) == 0)
            continue;
        beyond += line + "\n";
    }
    // Exit code 1 with nothing but expected lines counts as no finding; any other nonzero code is
    // reported even when no line stood out.
    if (beyond.empty() && check.exitCode != 1) beyond = "fsck.fat ended with " + std::to_string(check.exitCode);
    return beyond;
}

}  // namespace vorn_test
