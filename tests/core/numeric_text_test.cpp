// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "core/numeric_text.h"

#include <gtest/gtest.h>

namespace {

// Feeds texts straight to parse_numeric_text, with no library load or simulated root, and compares
// both the converted value and whether it was accepted. The two are checked apart because a value
// of 0 can be either a real zero or a refusal.
struct Case {
    const char *text;
    uint32_t value;
    bool accepted;
};

class NumericText : public ::testing::TestWithParam<Case> {};

TEST_P(NumericText, ConvertsAs32BitStrtoulAndAccepts) {
    const Case c = GetParam();
    const zelkio::NumericText got = zelkio::parse_numeric_text(c.text);
    EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(got.accepted, c.accepted) << '"' << c.text << '"';
}

// Magnitudes beyond 32 bits saturate before the sign counts: -4294967296 gives 0xFFFFFFFF, while
// -4294967295 still fits and wraps to 1. In 08 the octal digits end after the 0, which is accepted
// as zero, whereas -0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, NumericText,
    ::testing::Values(Case{"12kB", 12, true}, Case{"010", 8, true}, Case{"08", 0, true},
                      Case{"+5", 5, true}, Case{"-1", 0xFFFFFFFF, true},
                      Case{"4294967295", 0xFFFFFFFF, true}, Case{"4294967296", 0xFFFFFFFF, true},
                      Case{"0x100000000", 0xFFFFFFFF, true}, Case{"-4294967296", 0xFFFFFFFF, true},
                      Case{"-4294967295", 1, true},
                      Case{"99999999999999999999999", 0xFFFFFFFF, true}, Case{"0x", 0, true},
                      Case{"0xg", 0, true}, Case{"0X1F", 31, true},
                      Case{"0xffffffff", 0xFFFFFFFF, true}, Case{"0", 0, true}, Case{"00", 0, true},
                      Case{"0x0", 0, true}, Case{" \t\n\v\f\r42", 42, true},
                      Case{"-0x10", 0xFFFFFFF0, true}, Case{"abc", 0, false}, Case{"", 0, false},
                      Case{"-0", 0, false}, Case{"+", 0, false}, Case{"- 1", 0, false},
                      Case{"x10", 0, false}));

}  // namespace
