// SPDX-License-Identifier: MIT
#include "ondisk/directory_entry.h"

namespace dos {

DosTimestamp dosTimestamp(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    const int year = t.tm_year + 1900;
    if (year < 1980) return {0, static_cast<std::uint16_t>((1 << 5) | 1)};  // 1980-01-01 00:00
    // Past the last moment the words can name, the last moment: keeping the
    // month and day would date a file of 2108-01-01 before one of 2107-12-31.
    if (year > 2107)
        return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
                static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
    const auto time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    return {time, date};
}

std::time_t localMoment(std::uint16_t time, std::uint16_t date) {
    const DosMoment m = decodeTimestamp(time, date);
    std::tm t{};
    t.tm_year = static_cast<int>(m.year) - 1900;
    t.tm_mon = static_cast<int>(m.month) - 1;
    t.tm_mday = static_cast<int>(m.day);
    t.tm_hour = static_cast<int>(m.hour);
    t.tm_min = static_cast<int>(m.minute);
    t.tm_sec = static_cast<int>(m.second);
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::uint8_t shortNameChecksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

}  // namespace dos
