// SPDX-License-Identifier: MIT
#include "quenz/table_upkeep.h"

#include <algorithm>
#include <span>

#include "ondisk/fat_view.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/run_state.h"
#include "quenz/table_window.h"

namespace quenz {

namespace {

// One mark per cluster number, 0 .. clusterCount + 1.
void sizeRecorded(RunState& state) {
    const std::size_t clusters = std::size_t{state.geometry.clusterCount} + 2;
    if (state.recordedThisRun.size() != clusters) state.recordedThisRun.assign(clusters, false);
}

}  // namespace

void noteRecorded(RunState& state, std::uint32_t k) {
    sizeRecorded(state);
    if (k < state.recordedThisRun.size()) state.recordedThisRun[k] = true;
}

// Why this keeps the table's promise (every file that quenz erases has its
// whole chain in the table, and no chain recorded earlier is lost): a
// cluster in use now holds what a file written after the recording put
// there, so the link cleared led nowhere true any more (or the file is live
// again, brought back or never erased, and its chain is in the FAT, to be
// recorded anew when it is erased through quenz); and the files this run
// erases are in use, but their links are recorded by this run and stand,
// whether the window is cleared before or after they are written.
void clearTakenClusters(RunState& state) {
    const WindowNumber n = state.currentTableWindow;
    if (n == 0 || n != state.currentFatWindow) return;
    const std::uint32_t t = tableSize(state.geometry);
    const std::uint32_t w = state.geometry.bytesPerWindow;
    const bool one = tableInOneWindow(state);
    const std::size_t windows = one ? 1 : (t + w - 1) / w;
    if (state.windowCleared.size() != windows) state.windowCleared.assign(windows, false);
    if (n > windows || state.windowCleared[n - 1u]) return;
    state.windowCleared[n - 1u] = true;
    sizeRecorded(state);

    const std::uint32_t base = one ? 0 : (n - 1u) * w;
    const std::uint32_t end = one ? t : std::min(t, base + w);  // the window's bytes of the table
    const dos::FatCodec codec = fatCodec(state);
    const dos::FatTable table(std::span(state.tableWindow.data(), end - base), codec, base);
    const dos::FatView fat(std::span<const std::uint8_t>(state.fatWindow.data(), end - base), codec, base);
    const std::uint32_t last = std::uint32_t{state.geometry.clusterCount} + 1;
    // The first cluster whose entry begins in the window.
    std::uint32_t k = codec.twelveBit() ? (2 * base) / 3 : base / codec.entryBytes();
    while (codec.linkOffset(k) < base) ++k;
    for (k = std::max<std::uint32_t>(k, 2); k <= last && codec.linkOffset(k) + codec.entryBytes() - 1 < end; ++k)
        if (fat.get(k) != 0 && !state.recordedThisRun[k] && table.get(k) != 0) table.set(k, 0);
}

}  // namespace quenz
