// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The strict whole-number reader the command lines and the simulated
// driver share: what it takes in each base, and what it refuses.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "common/whole_number.h"

namespace zelkio::common {
namespace {

using namespace std::string_view_literals;

// Checks whole_number through one table that covers both integer widths, both bases and optional
// bounds. Each row carries a Reader, from which read() picks the matching call and widens the
// answer to 64 bits. One loop can then compare every row with a single type, where an empty
// optional stands for a refusal.
constexpr uint64_t kU32Max = UINT32_MAX;

// How a case reads its text: into 32 or 64 bits with the type's own
// bounds, or into 32 bits within [min, max].
struct Reader {
    // Wins over bounds: read() returns from the 64-bit call before it looks at them.
    bool wide = false;
    // Lower and upper limit, both inclusive; when empty, the full range of the 32-bit type
    // applies.
    std::optional<std::pair<uint32_t, uint32_t>> bounds;
};

// Uses one of three calls of whole_number, chosen by the reader, so that rows differ in data and
// not in code.
std::optional<uint64_t> read(std::string_view text, Base base, const Reader &reader) {
    if (reader.wide) {
        return whole_number<uint64_t>(text, base);
    }
    const std::optional<uint32_t> value =
        reader.bounds
            ? whole_number<uint32_t>(text, base, reader.bounds->first, reader.bounds->second)
            : whole_number<uint32_t>(text, base);
    // The refusal is passed on as an empty optional, not as 0, because 0 is itself a valid result
    // in several rows.
    return value ? std::optional<uint64_t>(*value) : std::nullopt;
}

// The same text may read differently by base: "010" is 10 in kDecimal but 8 in kPrefixed, where
// the leading zero means octal and "08" is therefore refused. Numbers too large are refused and
// not wrapped, so 4294967296 read into 32 bits gives nothing instead of 0.
TEST(WholeNumber, TakesTheWholeTextInItsBaseWithinItsBounds) {
    const Reader u32;
    const Reader u64{true, std::nullopt};
    // Rows with this reader test each limit and its neighbour: 1 and 5 are taken, 0 and 6 refused.
    const Reader one_to_five{false, std::pair<uint32_t, uint32_t>(1, 5)};
    const struct {
        const char *label;
        // A view, so that "1\0"sv keeps its second byte and tests that reading does not stop at a
        // NUL.
        std::string_view text;
        Base base;
        Reader reader;
        std::optional<uint64_t> expected;  // nothing: refused
    } cases[] = {
        {"decimal", "42", Base::kDecimal, u32, 42},
        {"decimal zero", "0", Base::kDecimal, u32, 0},
        {"decimal with leading zeros", "007", Base::kDecimal, u32, 7},
        {"decimal reads 010 as ten", "010", Base::kDecimal, u32, 10},
        {"largest 32-bit number", "4294967295", Base::kDecimal, u32, kU32Max},
        {"one past 32 bits", "4294967296", Base::kDecimal, u32, std::nullopt},
        {"largest 64-bit number", "18446744073709551615", Base::kDecimal, u64, UINT64_MAX},
        {"one past 64 bits", "18446744073709551616", Base::kDecimal, u64, std::nullopt},
        {"far past 64 bits", "99999999999999999999999", Base::kDecimal, u32, std::nullopt},
        {"empty", "", Base::kDecimal, u32, std::nullopt},
        {"plus sign", "+1", Base::kDecimal, u32, std::nullopt},
        {"minus sign", "-1", Base::kDecimal, u32, std::nullopt},
        {"leading blank", " 1", Base::kDecimal, u32, std::nullopt},
        {"trailing blank", "1 ", Base::kDecimal, u32, std::nullopt},
        {"trailing text", "12kB", Base::kDecimal, u32, std::nullopt},
        {"NUL inside", "1\0"sv, Base::kDecimal, u32, std::nullopt},
        {"hexadecimal digit in decimal", "1a", Base::kDecimal, u32, std::nullopt},
        {"hexadecimal prefix in decimal", "0x10", Base::kDecimal, u32, std::nullopt},
        {"prefixed decimal", "10", Base::kPrefixed, u32, 10},
        {"prefixed zero", "0", Base::kPrefixed, u32, 0},
        {"hexadecimal", "0x1f", Base::kPrefixed, u32, 31},
        {"hexadecimal, upper case", "0X1F", Base::kPrefixed, u32, 31},
        {"largest 32-bit hexadecimal", "0xffffffff", Base::kPrefixed, u32, kU32Max},
        {"hexadecimal past 32 bits", "0x100000000", Base::kPrefixed, u32, std::nullopt},
        {"hexadecimal past 64 bits", "0x10000000000000000", Base::kPrefixed, u64, std::nullopt},
        {"octal", "010", Base::kPrefixed, u32, 8},
        {"octal with the digit 8", "08", Base::kPrefixed, u32, std::nullopt},
        {"prefix alone", "0x", Base::kPrefixed, u32, std::nullopt},
        {"prefix and no hexadecimal digit", "0xg", Base::kPrefixed, u32, std::nullopt},
        {"prefix and a sign", "0x-1", Base::kPrefixed, u32, std::nullopt},
        {"prefixed with trailing text", "0x10k", Base::kPrefixed, u32, std::nullopt},
        {"prefixed, empty", "", Base::kPrefixed, u32, std::nullopt},
        {"prefixed, minus sign", "-1", Base::kPrefixed, u32, std::nullopt},
        {"at the lower bound", "1", Base::kDecimal, one_to_five, 1},
        {"at the upper bound", "5", Base::kDecimal, one_to_five, 5},
        {"below the lower bound", "0", Base::kDecimal, one_to_five, std::nullopt},
        {"above the upper bound", "6", Base::kDecimal, one_to_five, std::nullopt},
        {"above the upper bound in hexadecimal", "0x6", Base::kPrefixed, one_to_five, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read(c.text, c.base, c.reader), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace zelkio::common
