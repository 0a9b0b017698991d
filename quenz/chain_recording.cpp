// SPDX-License-Identifier: MIT
#include "quenz/chain_recording.h"

#include <array>
#include <cstdint>
#include <span>

#include "quenz/fat_window.h"
#include "quenz/run_state.h"
#include "quenz/table_window.h"

namespace quenz {

namespace {

std::uint8_t& tableByte(RunState& state, std::uint32_t x) { return state.tableWindow[tableWindowIndex(state, x)]; }

// recordLink with the codec, the entry's offset and its link at hand.
void copyLink(RunState& state, const dos::FatCodec& codec, std::uint32_t k, std::uint32_t e, std::uint16_t link) {
    const std::uint8_t lo = state.fatEntryBytes[0];
    const std::uint8_t hi = state.fatEntryBytes[1];
    if (const std::int32_t at = tableEntryInWindow(state, e); at >= 0) {
        std::uint8_t* p = state.tableWindow.data() + at;
        if (!codec.twelveBit()) {
            p[0] = lo;
            p[1] = hi;
            return;
        }
        codec.set(std::span<std::uint8_t>(p, 2), e, k, link);
        return;
    }
    // The entry's bytes lie in two windows, or in another one: the window
    // of each byte is made current in turn, the second byte's first.
    if (!codec.twelveBit()) {
        ensureTableWindow(state, k, EntryByte::second);
        tableByte(state, e + 1) = hi;
        ensureTableWindow(state, k, EntryByte::first);
        tableByte(state, e) = lo;
        return;
    }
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

}  // namespace

void recordChain(RunState& state, std::uint16_t first) {
    const dos::FatCodec codec = fatCodec(state);
    const std::uint32_t clusters = state.geometry.clusterCount;
    std::uint32_t k = first;
    for (std::uint32_t steps = 0; k >= 2 && k <= clusters + 1 && steps < clusters; ++steps) {
        const std::uint32_t e = codec.linkOffset(k);
        fatEntry(state, k);
        const std::uint16_t link = codec.get(state.fatEntryBytes, e, k);
        copyLink(state, codec, k, e, link);
        if (link < 2 || codec.isEnd(link)) break;
        k = link;
    }
}

void recordLink(RunState& state, std::uint32_t k) {
    const dos::FatCodec codec = fatCodec(state);
    copyLink(state, codec, k, codec.linkOffset(k), fatLink(state, k));
}

}  // namespace quenz
