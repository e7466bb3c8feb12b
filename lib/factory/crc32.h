// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// CRC-32 of the factory record's trailer: the IEEE 802.3 frame check
// (reflected polynomial 0xEDB88320, register preset to all ones, result
// complemented), folded one byte at a time through a table built at compile
// time.
#ifndef ZELKIO_FACTORY_CRC32_H
#define ZELKIO_FACTORY_CRC32_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelkio::crc32 {

inline constexpr uint32_t kPolynomial = 0xEDB88320U;
// The register before any byte; its complement, 0, is the CRC of no bytes.
inline constexpr uint32_t kPreset = 0xFFFFFFFFU;

constexpr std::array<uint32_t, 256> make_table() noexcept {
    std::array<uint32_t, 256> table{};
    for (uint32_t index = 0; index < table.size(); ++index) {
        uint32_t entry = index;
        for (int bit = 0; bit < 8; ++bit) {
            entry = (entry & 1U) != 0 ? (entry >> 1) ^ kPolynomial : entry >> 1;
        }
        table[index] = entry;
    }
    return table;
}

inline constexpr std::array<uint32_t, 256> kTable = make_table();

// The register after `byte` has been folded into `reg`.
constexpr uint32_t fold(uint32_t reg, unsigned char byte) noexcept {
    return kTable[(reg ^ byte) & 0xFFU] ^ (reg >> 8);
}

// The CRC-32 of the bytes folded into a register so far.
constexpr uint32_t finish(uint32_t reg) noexcept {
    return ~reg;
}

// Continues the CRC-32 `crc` over `length` more bytes, as zlib's crc32 does:
// compute(0, data, n) is the CRC of those n bytes.
constexpr uint32_t compute(uint32_t crc, const unsigned char *data, size_t length) noexcept {
    uint32_t reg = ~crc;
    for (size_t i = 0; i < length; ++i) {
        reg = fold(reg, data[i]);
    }
    return finish(reg);
}

namespace detail {
inline constexpr unsigned char kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}  // namespace detail

// The catalogued check value of CRC-32/ISO-HDLC.
static_assert(compute(0, detail::kCheckInput, sizeof detail::kCheckInput) == 0xCBF43926U);
static_assert(kTable[1] == 0x77073096U && kTable[255] == 0x2D02EF8DU);

}  // namespace zelkio::crc32

#endif
