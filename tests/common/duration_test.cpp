// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Durations as the command lines take them: plain seconds and the units,
// the rounding to a microsecond, the bounds, and what is refused.
#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "common/duration.h"

namespace zelkio::common {
namespace {

// Checks the reading of durations, first the bare parser and then the form used for options. The
// table feeds texts to duration_us and expects either a count of microseconds or nothing. The
// second test calls duration_option_us, which returns the same kind of count but answers a bad
// text with a UsageError naming the option and the text.
TEST(Duration, ReadsSecondsAndUnitsToTheMicrosecond) {
    const struct {
        const char *label;
        std::string_view text;
        std::optional<int64_t> us;  // nothing: refused
    } cases[] = {
        {"plain seconds", "10", 10'000'000},
        {"fractional seconds", "2.6", 2'600'000},
        {"no whole part", ".5", 500'000},
        {"seconds", "10s", 10'000'000},
        {"milliseconds", "500ms", 500'000},
        {"microseconds", "250us", 250},
        {"minutes", "1m", 60'000'000},
        {"fractional minutes", "1.5m", 90'000'000},
        {"hours", "2h", 7'200'000'000},
        {"leading zeros", "007s", 7'000'000},
        {"rounded to the nearest microsecond", "1.5us", 2},
        {"below half a microsecond is one", "0.0000001", 1},
        {"a long fraction", "0.1000000000000000000000000001", 100'000},
        {"the longest", "1000000000", kMaxDurationUs},
        {"nearly the longest, in minutes", "16666666m", 999'999'960'000'000},
        {"just beyond, in minutes", "16666667m", std::nullopt},
        {"zero", "0", std::nullopt},
        {"zero with a unit", "0ms", std::nullopt},
        {"zero with a fraction", "0.000", std::nullopt},
        {"beyond the longest", "1000000000.000001", std::nullopt},
        {"far beyond, in hours", "99999999999999h", std::nullopt},
        {"empty", "", std::nullopt},
        {"a unit alone", "ms", std::nullopt},
        {"a point alone", ".", std::nullopt},
        {"a point without fraction", "5.", std::nullopt},
        {"two points", "1.2.3", std::nullopt},
        {"unknown unit", "5d", std::nullopt},
        {"upper-case unit", "5S", std::nullopt},
        {"unit before the number", "s5", std::nullopt},
        {"blank before the unit", "5 ms", std::nullopt},
        {"leading blank", " 5", std::nullopt},
        {"sign", "+5", std::nullopt},
        {"negative", "-1", std::nullopt},
        {"exponent", "1e3", std::nullopt},
        {"hexadecimal", "0x10", std::nullopt},
        {"infinity", "inf", std::nullopt},
    };
    // The bound applies after the unit is worked in: 16666666m is 999,999,960 s and passes, while
    // one minute more is 1,000,000,020 s, past the 1,000,000,000 s limit. Rounding takes 1.5us up
    // to 2, and 0.0000001 s, a tenth of a microsecond, becomes 1 and not the refused zero.
    for (const auto &c : cases) {
        EXPECT_EQ(duration_us(c.text), c.us) << c.label << ": " << c.text;
    }
}

TEST(Duration, AnOptionsRefusalNamesTheOptionAndTheText) {
    EXPECT_EQ(duration_option_us("1m", "--duration"), 60'000'000);
    try {
        (void)duration_option_us("10x", "--duration");
        // Without this line the test would pass silently if nothing were thrown, since the message
        // is checked only in the handler.
        ADD_FAILURE() << "10x accepted";
    } catch (const UsageError &e) {
        EXPECT_STREQ(e.what(),
                     "--duration must be a positive duration: seconds, or a number with us, ms, "
                     "s, m or h (500ms, 1.5s, 1m): 10x");
    }
}

}  // namespace
}  // namespace zelkio::common
