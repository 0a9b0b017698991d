#include "quenz/table_window.h"

#include <cstdio>
#include <span>

#include "dos/services.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

// Bytes of window n: a whole window, or the rest of the table for the last,
// and none for a window that would begin beyond the table, so that no
// transfer ever runs past the end of the window buffer.
std::uint16_t transferSize(const RunState& state, std::uint8_t n) {
    const std::uint32_t w = state.geometry.bytesPerWindow;
    const std::uint32_t t = tableSize(state.geometry);
    const std::uint32_t start = (n - 1u) * w;
    if (start >= t) return 0;
    return static_cast<std::uint16_t>(t - start < w ? t - start : w);
}

}  // namespace

bool tableInOneWindow(const RunState& state) {
    return state.geometry.sectorsPerWindow >= state.geometry.sectorsPerFat;
}

std::uint32_t tableWindowIndex(const RunState& state, std::uint32_t x) {
    if (tableInOneWindow(state)) return x;
    return x - (state.currentTableWindow - 1u) * state.geometry.bytesPerWindow;
}

void abandonTable(RunState& state) {
    dos::closeFile(state.tableHandle);
    dos::setAttributes(state.tablePath, dos::attrReadOnly);
    endRun(state, RunEnd::finished);
}

void loadTableWindow(RunState& state, std::uint8_t n) {
    state.currentTableWindow = n;
    dos::seekFile(state.tableHandle, (n - 1u) * std::uint32_t{state.geometry.bytesPerWindow});
    const std::span<std::uint8_t> bytes(state.tableWindow.data(), transferSize(state, n));
    const dos::DosResult<std::uint16_t> read = dos::readFile(state.tableHandle, bytes);
    if (!read || *read != bytes.size()) {
        std::printf("9k1 error in read\n");
        abandonTable(state);
    }
}

void storeTableWindow(RunState& state, std::uint8_t n) {
    dos::seekFile(state.tableHandle, (n - 1u) * std::uint32_t{state.geometry.bytesPerWindow});
    const std::span<const std::uint8_t> bytes(state.tableWindow.data(), transferSize(state, n));
    const dos::DosResult<std::uint16_t> written = dos::writeFile(state.tableHandle, bytes);
    if (!written || *written != bytes.size()) {
        std::printf("9k1 error in write\n");
        abandonTable(state);
    }
}

void ensureTableWindow(RunState& state, std::uint32_t k, EntryByte which) {
    if (tableInOneWindow(state)) return;
    const std::uint32_t x = entryOffset(state, k) + (which == EntryByte::second ? 1 : 0);
    const auto n = static_cast<std::uint8_t>(x / state.geometry.bytesPerWindow + 1);
    if (n == state.currentTableWindow) return;
    storeTableWindow(state, state.currentTableWindow);
    loadTableWindow(state, n);
}

}  // namespace quenz
