// The open recovery table, moved through one 5120-byte buffer window by
// window, in windows the size of the FAT windows.
#pragma once

#include <cstdint>

namespace quenz {

struct RunState;

enum class EntryByte { first, second };

// Reads window n (from 1) of the table into state.tableWindow and makes it
// current. A failed read prints "9k1 error in read", closes the table and
// ends the run before the erase: the buffer does not hold that window, and
// writing it back would overwrite what earlier runs recorded there.
void loadTableWindow(RunState& state, std::uint8_t n);
// Writes state.tableWindow to the table as window n. A failed write prints
// "9k1 error in write" and ends the run before the erase, since the chains
// recorded in that window would be missing when ERASE deletes their files.
void storeTableWindow(RunState& state, std::uint8_t n);
// Makes current the window that holds the given byte of cluster k's entry.
void ensureTableWindow(RunState& state, std::uint32_t k, EntryByte which);

// True when the whole table lies in one window.
bool tableInOneWindow(const RunState& state);
// Position of table byte x in state.tableWindow; its window must be current.
std::uint32_t tableWindowIndex(const RunState& state, std::uint32_t x);

// Closes the table, makes it read-only again and ends the run without
// erasing anything.
[[noreturn]] void abandonTable(RunState& state);

}  // namespace quenz
