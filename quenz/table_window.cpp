// SPDX-License-Identifier: MIT
#include "quenz/table_window.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "dos/services.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"
#include "quenz/table_upkeep.h"

namespace quenz {

namespace {

// Bytes of window n: a whole window, or the rest of the table for the last
// (the whole table when it fits one window), and none for a window that
// would begin beyond the table, so that no transfer ever runs past the end
// of the window buffer.
std::uint16_t transferSize(const RunState& state, WindowNumber n) {
    const std::uint32_t w = state.geometry.bytesPerWindow;
    const std::uint32_t t = tableSize(state.geometry);
    const std::uint32_t start = (n - 1u) * w;
    if (start >= t) return 0;
    return static_cast<std::uint16_t>(t - start < w ? t - start : w);
}

}  // namespace

void abandonTable(RunState& state, const char* message) { stopToProtect(state, message); }

void keepOriginalWindow(RunState& state, WindowNumber n) {
    const std::uint32_t t = tableSize(state.geometry);
    const std::uint32_t w = state.geometry.bytesPerWindow;
    const std::uint32_t windows = tableInOneWindow(state) ? 1 : (t + w - 1) / w;
    if (state.windowKept.size() != windows) {
        state.tableOriginal.clear();
        state.tableOriginal.reserve(t);
        state.windowKept.assign(windows, false);
        state.windowStored.assign(windows, false);
    }
    if (n == 0 || n > windows || state.windowKept[n - 1u]) return;
    state.windowKept[n - 1u] = true;
    const std::uint32_t start = (n - 1u) * std::uint32_t{state.geometry.bytesPerWindow};
    const std::uint32_t count = transferSize(state, n);
    // The copy grows as windows are kept, so that the table is not cleared
    // first in full: a window kept behind the end of the copy is appended,
    // one before it overwrites its place, and the place of a window not kept
    // (yet) holds zeros.
    std::vector<std::uint8_t>& original = state.tableOriginal;
    if (original.size() < start) original.resize(start);
    const auto window = state.tableWindow.begin();
    if (original.size() == start) {
        original.insert(original.end(), window, window + count);
        return;
    }
    if (original.size() < start + count) original.resize(start + count);
    std::copy_n(window, count, original.begin() + start);
}

bool restoreStoredWindows(RunState& state) {
    bool ok = true;
    for (std::size_t i = 0; i < state.windowStored.size(); ++i) {
        if (!state.windowStored[i]) continue;
        const auto n = static_cast<WindowNumber>(i + 1);
        const std::uint32_t start = static_cast<std::uint32_t>(i) * state.geometry.bytesPerWindow;
        const std::uint32_t count = transferSize(state, n);
        // (Every window written was kept first; one that was not would be
        // put back as zeros.)
        if (state.tableOriginal.size() < start + count) state.tableOriginal.resize(start + count);
        const std::span<const std::uint8_t> bytes(state.tableOriginal.data() + start, count);
        const bool sought = static_cast<bool>(dos::seekFile(state.tableHandle, start));
        const dos::DosResult<std::uint16_t> written = dos::writeFile(state.tableHandle, bytes);
        if (sought && written && *written == count)
            state.windowStored[i] = false;
        else
            ok = false;
    }
    return ok;
}

void loadTableWindow(RunState& state, WindowNumber n) {
    state.currentTableWindow = n;
    const bool sought =
        static_cast<bool>(dos::seekFile(state.tableHandle, (n - 1u) * std::uint32_t{state.geometry.bytesPerWindow}));
    const std::span<std::uint8_t> bytes(state.tableWindow.data(), transferSize(state, n));
    const dos::DosResult<std::uint16_t> read = dos::readFile(state.tableHandle, bytes);
    if (!sought || !read || *read != bytes.size()) abandonTable(state, "9k1 error in read\n");
    keepOriginalWindow(state, n);
    clearTakenClusters(state);
}

void storeTableWindow(RunState& state, WindowNumber n) {
    if (n == state.currentTableWindow) clearTakenClusters(state);
    const bool sought =
        static_cast<bool>(dos::seekFile(state.tableHandle, (n - 1u) * std::uint32_t{state.geometry.bytesPerWindow}));
    const std::span<const std::uint8_t> bytes(state.tableWindow.data(), transferSize(state, n));
    if (n >= 1 && n <= state.windowStored.size()) state.windowStored[n - 1u] = true;
    const dos::DosResult<std::uint16_t> written = dos::writeFile(state.tableHandle, bytes);
    if (!sought || !written || *written != bytes.size()) abandonTable(state, "9k1 error in write\n");
}

void ensureTableWindow(RunState& state, std::uint32_t k, EntryByte which) {
    if (tableInOneWindow(state)) return;
    const std::uint32_t x = entryOffset(state, k) + (which == EntryByte::second ? 1 : 0);
    const auto n = static_cast<WindowNumber>(x / state.geometry.bytesPerWindow + 1);
    if (n == state.currentTableWindow) return;
    storeTableWindow(state, state.currentTableWindow);
    loadTableWindow(state, n);
}

}  // namespace quenz
