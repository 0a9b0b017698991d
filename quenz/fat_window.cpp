// SPDX-License-Identifier: MIT
#include "quenz/fat_window.h"

#include <algorithm>

#include "quenz/drive_geometry.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

bool wholeFat(const DriveGeometry& g) { return g.sectorsPerWindow >= g.sectorsPerFat; }

// Where both bytes of the entry at FAT offset e lie in the FAT window as it
// stands, so that fatEntry would read nothing; -1 when a window must be
// loaded first.
std::int32_t fatEntryInWindow(const RunState& state, std::uint32_t e) {
    const DriveGeometry& g = state.geometry;
    if (wholeFat(g)) return static_cast<std::int32_t>(e);
    // Below the window's start the difference wraps round and is too large.
    const std::uint32_t inWindow = e - (state.currentFatWindow - 1u) * std::uint32_t{g.bytesPerWindow};
    if (state.currentFatWindow == 0 || inWindow >= g.bytesPerWindow - (fatCodec(state).entryBytes() - 1u)) return -1;
    return static_cast<std::int32_t>(inWindow);
}

}  // namespace

void loadFirstFatWindow(RunState& state) {
    const DriveGeometry& g = state.geometry;
    if (wholeFat(g)) {
        readSectors(state, state.targetDrive, fatStartSector(g), static_cast<std::uint16_t>(g.sectorsPerFat),
                    state.fatWindow);
        state.currentFatWindow = 1;
        return;
    }
    loadFatWindow(state, 1);
}

void loadFatWindow(RunState& state, WindowNumber n) {
    const DriveGeometry& g = state.geometry;
    state.currentFatWindow = n;
    const std::uint32_t first = fatStartSector(g) + (n - 1u) * std::uint32_t{g.sectorsPerWindow};
    readSectors(state, state.targetDrive, first, g.sectorsPerWindow, state.fatWindow);
}

void fatEntry(RunState& state, std::uint32_t k) {
    const DriveGeometry& g = state.geometry;
    if (k < 2 || k > std::uint32_t{g.clusterCount} + 1) {
        state.fatEntryBytes = {0xFF, 0xFF, 0xFF, 0xFF};
        return;
    }
    const std::uint32_t e = entryOffset(state, k);
    const std::uint32_t width = fatCodec(state).entryBytes();
    if (const std::int32_t at = fatEntryInWindow(state, e); at >= 0) {
        std::copy_n(state.fatWindow.begin() + at, width, state.fatEntryBytes.begin());
        return;
    }
    // The low byte is taken before the window of the high byte is loaded, so
    // an entry split across two windows comes out whole.
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t x = e + i;
        const auto w = static_cast<WindowNumber>(x / g.bytesPerWindow + 1);
        if (w != state.currentFatWindow) loadFatWindow(state, w);
        state.fatEntryBytes[i] = state.fatWindow[x - (state.currentFatWindow - 1u) * g.bytesPerWindow];
    }
}

std::uint32_t fatLink(const RunState& state, std::uint32_t k) {
    // The entry's two bytes as a piece of the FAT that begins where they do.
    const dos::FatCodec codec = fatCodec(state);
    return dos::FatView(state.fatEntryBytes, codec, codec.linkOffset(k)).get(k);
}

}  // namespace quenz
