// SPDX-License-Identifier: MIT
#include "quenz/chain_recording.h"

#include <array>

#include "quenz/fat_window.h"
#include "quenz/run_state.h"
#include "quenz/table_window.h"

namespace quenz {

namespace {

bool isCluster(const RunState& state, std::uint32_t k) {
    return k >= 2 && k <= std::uint32_t{state.geometry.clusterCount} + 1;
}

std::uint8_t& tableByte(RunState& state, std::uint32_t x) { return state.tableWindow[tableWindowIndex(state, x)]; }

}  // namespace

void recordChain(RunState& state, std::uint16_t first) {
    const dos::FatCodec codec = fatCodec(state);
    std::uint32_t k = first;
    for (std::uint32_t steps = 0; isCluster(state, k) && steps < state.geometry.clusterCount; ++steps) {
        fatEntry(state, k);
        const std::uint16_t link = fatLink(state, k);
        recordLink(state, k);
        if (link < 2 || codec.isEnd(link)) break;
        k = link;
    }
}

void recordLink(RunState& state, std::uint32_t k) {
    const std::uint32_t e = entryOffset(state, k);
    const std::uint8_t lo = state.fatEntryBytes[0];
    const std::uint8_t hi = state.fatEntryBytes[1];
    const dos::FatCodec codec = fatCodec(state);
    if (!codec.twelveBit()) {
        ensureTableWindow(state, k, EntryByte::second);
        tableByte(state, e + 1) = hi;
        ensureTableWindow(state, k, EntryByte::first);
        tableByte(state, e) = lo;
        return;
    }
    const std::uint16_t link = fatLink(state, k);
    ensureTableWindow(state, k, EntryByte::second);
    const std::uint8_t th = tableByte(state, e + 1);
    ensureTableWindow(state, k, EntryByte::first);
    std::array<std::uint8_t, 2> entry{tableByte(state, e), th};
    codec.set(entry, e, k, link);
    tableByte(state, e) = entry[0];
    // When the entry's bytes lie in two windows, this stores the window of
    // the first byte and loads that of the second.
    ensureTableWindow(state, k, EntryByte::second);
    tableByte(state, e + 1) = entry[1];
}

}  // namespace quenz
