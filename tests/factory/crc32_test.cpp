// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The library's CRC-32 against zlib's, on random data of many lengths.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "factory/crc32.h"

namespace {

TEST(Crc32, TableIsZlibTable) {
    const z_crc_t *zlib_table = get_crc_table();
    for (size_t i = 0; i < zelkio::crc32::kTable.size(); ++i) {
        ASSERT_EQ(zelkio::crc32::kTable[i], zlib_table[i]) << "entry " << i;
    }
}

TEST(Crc32, MatchesZlibOnRandomData) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> data(70000);
    for (auto &b : data) {
        b = static_cast<unsigned char>(byte(random));
    }
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5},
                          size_t{255}, size_t{1024}, size_t{1025}, size_t{65537}, data.size()}) {
        const auto expected =
            static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(length)));
        EXPECT_EQ(zelkio::crc32::compute(0, data.data(), length), expected) << "length " << length;
    }
}

// The reader folds one byte at a time and compares after each: every prefix
// of the running register must be the CRC of that prefix.
TEST(Crc32, FoldedRegisterGivesTheCrcOfEveryPrefix) {
    std::mt19937 random(7);
    std::vector<unsigned char> data(3000);
    for (auto &b : data) {
        b = static_cast<unsigned char>(random());
    }
    uint32_t reg = zelkio::crc32::kPreset;
    EXPECT_EQ(zelkio::crc32::finish(reg), 0U);
    uLong expected = crc32(0L, Z_NULL, 0);
    for (size_t i = 0; i < data.size(); ++i) {
        reg = zelkio::crc32::fold(reg, data[i]);
        expected = crc32(expected, &data[i], 1);
        ASSERT_EQ(zelkio::crc32::finish(reg), static_cast<uint32_t>(expected))
            << "prefix " << i + 1;
    }
}

TEST(Crc32, ContinuesLikeZlib) {
    const unsigned char text[] = "The factory record and its trailer";
    const uint32_t first = zelkio::crc32::compute(0, text, 10);
    EXPECT_EQ(zelkio::crc32::compute(first, text + 10, sizeof text - 10),
              static_cast<uint32_t>(crc32(0L, text, sizeof text)));
}

}  // namespace
