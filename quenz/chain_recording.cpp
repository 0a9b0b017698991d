// SPDX-License-Identifier: MIT
#include "quenz/chain_recording.h"

#include <array>
#include <cstdint>

#include "ondisk/fat_codec.h"
#include "ondisk/fat_view.h"
#include "quenz/fat_window.h"
#include "quenz/run_state.h"
#include "quenz/table_upkeep.h"
#include "quenz/table_window.h"

namespace quenz {

namespace {

std::uint8_t& tableByte(RunState& state, std::uint32_t x) { return state.tableWindow[tableWindowIndex(state, x)]; }

// recordLink with the codec, the entry's offset and its link at hand. The
// link is written through a view of the table: of the current window, with
// the window's base, when both of the entry's bytes lie there; otherwise of
// the entry's two bytes, taken from and put back into their windows.
void copyLink(RunState& state, const dos::FatCodec& codec, std::uint32_t k, std::uint32_t e, std::uint32_t link) {
    noteRecorded(state, k);
    if (const std::int32_t at = tableEntryInWindow(state, e); at >= 0) {
        dos::FatTable(state.tableWindow, codec, e - static_cast<std::uint32_t>(at)).set(k, link);
        return;
    }
    // The entry's bytes lie in two windows, or in another one: the window
    // of each byte is made current in turn, the second byte's first.
    if (codec.wide()) {
        // A 32-bit entry lies in one window (windows hold whole entries):
        // that window is made current, and the entry keeps its top bits.
        ensureTableWindow(state, k, EntryByte::first);
        const std::uint32_t at = tableWindowIndex(state, e);
        dos::FatTable(state.tableWindow, codec, e - at).set(k, link);
        return;
    }
    std::array<std::uint8_t, 2> entry{};
    const dos::FatTable entryBytes(entry, codec, e);
    if (!codec.twelveBit()) {
        entryBytes.set(k, link);
        ensureTableWindow(state, k, EntryByte::second);
        tableByte(state, e + 1) = entry[1];
        ensureTableWindow(state, k, EntryByte::first);
        tableByte(state, e) = entry[0];
        return;
    }
    // A 12-bit entry shares four bits of a byte with its neighbour: the
    // table's bytes are read first.
    ensureTableWindow(state, k, EntryByte::second);
    entry[1] = tableByte(state, e + 1);
    ensureTableWindow(state, k, EntryByte::first);
    entry[0] = tableByte(state, e);
    entryBytes.set(k, link);
    tableByte(state, e) = entry[0];
    // When the entry's bytes lie in two windows, this stores the window of
    // the first byte and loads that of the second.
    ensureTableWindow(state, k, EntryByte::second);
    tableByte(state, e + 1) = entry[1];
}

}  // namespace

void recordChain(RunState& state, std::uint32_t first) {
    const dos::FatCodec codec = fatCodec(state);
    // The one walk, with no list of the clusters walked: each entry is
    // copied before its link is followed.
    dos::walkChainCounted(first, state.geometry.clusterCount, [&](std::uint32_t k) {
        const std::uint32_t e = codec.linkOffset(k);
        fatEntry(state, k);
        const std::uint32_t link = dos::FatView(state.fatEntryBytes, codec, e).get(k);
        copyLink(state, codec, k, e, link);
        return link;
    });
}

void recordLink(RunState& state, std::uint32_t k) {
    const dos::FatCodec codec = fatCodec(state);
    copyLink(state, codec, k, codec.linkOffset(k), fatLink(state, k));
}

}  // namespace quenz
