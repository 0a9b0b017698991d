// SPDX-License-Identifier: MIT
// The open recovery table, moved through one 5120-byte buffer window by
// window, in windows the size of the FAT windows.
#pragma once

#include <cstdint>

#include "ondisk/fat_codec.h"
#include "quenz/run_state.h"

namespace quenz {

enum class EntryByte { first, second };

// Reads window n (from 1) of the table into state.tableWindow and makes it
// current; the first time a window is read its bytes are kept as they were
// before the run. A failed or short read prints "9k1 error in read" and
// stops the run before the erase (stopToProtect): the buffer does not hold
// that window, and writing it back would overwrite what earlier runs
// recorded there.
void loadTableWindow(RunState& state, WindowNumber n);
// Writes state.tableWindow to the table as window n. A failed or short write
// prints "9k1 error in write" and stops the run before the erase, since the
// chains recorded in that window would be missing when ERASE deletes their
// files; what the write reached is put back first.
void storeTableWindow(RunState& state, WindowNumber n);
// Makes current the window that holds the given byte of cluster k's entry.
void ensureTableWindow(RunState& state, std::uint32_t k, EntryByte which);

// True when the whole table lies in one window.
inline bool tableInOneWindow(const RunState& state) {
    return state.geometry.sectorsPerWindow >= state.geometry.sectorsPerFat;
}
// Position of table byte x in state.tableWindow; its window must be current.
inline std::uint32_t tableWindowIndex(const RunState& state, std::uint32_t x) {
    if (tableInOneWindow(state)) return x;
    return x - (state.currentTableWindow - 1u) * state.geometry.bytesPerWindow;
}

// Where both bytes of the entry at table offset e lie in the table window
// as it stands, so that ensureTableWindow would change nothing for either;
// -1 when another window must be made current first.
inline std::int32_t tableEntryInWindow(const RunState& state, std::uint32_t e) {
    if (tableInOneWindow(state)) return static_cast<std::int32_t>(e);
    const std::uint32_t w = state.geometry.bytesPerWindow;
    // Below the window's start the difference wraps round and is too large.
    const std::uint32_t inWindow = e - (state.currentTableWindow - 1u) * w;
    const std::uint32_t width = dos::FatCodec::forClusters(state.geometry.clusterCount).entryBytes();
    if (state.currentTableWindow == 0 || inWindow >= w - (width - 1u)) return -1;
    return static_cast<std::int32_t>(inWindow);
}

// Prints `message` and stops the run before the erase (stopToProtect).
[[noreturn]] void abandonTable(RunState& state, const char* message);

// Keeps the bytes of window n (or the whole table in one window) as read
// before the run changed anything.
void keepOriginalWindow(RunState& state, WindowNumber n);
// Writes every window stored so far back with its bytes from before the
// run, through the open table. False when a write failed or fell short.
bool restoreStoredWindows(RunState& state);

}  // namespace quenz
