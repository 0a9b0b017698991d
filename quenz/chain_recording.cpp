#include "quenz/chain_recording.h"

#include "dos/boot_sector.h"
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
    const bool fat12 = dos::isFat12(state.geometry.clusterCount);
    const std::uint32_t endMark = fat12 ? 0x0FF8 : 0xFFF8;
    std::uint32_t k = first;
    for (std::uint32_t steps = 0; isCluster(state, k) && steps < state.geometry.clusterCount; ++steps) {
        fatEntry(state, k);
        const std::uint16_t link = fatLink(state, k);
        recordLink(state, k);
        if (link < 2 || link >= endMark) break;
        k = link;
    }
}

void recordLink(RunState& state, std::uint32_t k) {
    const std::uint32_t e = entryOffset(state, k);
    const std::uint8_t lo = state.fatEntryBytes[0];
    const std::uint8_t hi = state.fatEntryBytes[1];
    if (!dos::isFat12(state.geometry.clusterCount)) {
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
    const std::uint8_t tl = tableByte(state, e);
    std::uint16_t v = static_cast<std::uint16_t>(tl | (th << 8));
    if (k & 1)
        v = static_cast<std::uint16_t>((v & 0x000F) | (link << 4));
    else
        v = static_cast<std::uint16_t>((v & 0xF000) | (link & 0x0FFF));
    tableByte(state, e) = static_cast<std::uint8_t>(v & 0xFF);
    // When the entry's bytes lie in two windows, this stores the window of
    // the first byte and loads that of the second.
    ensureTableWindow(state, k, EntryByte::second);
    tableByte(state, e + 1) = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace quenz
