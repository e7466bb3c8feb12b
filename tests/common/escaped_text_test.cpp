// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The escaping of text for a terminal: what passes as it is, and how each
// byte that could drive the terminal or break a line is written.
#include <string_view>

#include <gtest/gtest.h>

#include "common/escaped_text.h"

namespace zelkio::common {
namespace {

using namespace std::string_view_literals;

// Checks escaped_text against a table of inputs and the exact text expected for each. Printable
// ASCII and well-formed UTF-8 pass unchanged, while control characters, backslashes and bytes that
// form no valid UTF-8 come out as escapes. Invalid sequences are written byte by byte, so nothing
// is dropped or replaced.
TEST(EscapedText, ControlBytesAndWhatIsNotUtf8BecomeCEscapes) {
    const struct {
        const char *label;
        // A view carries its length, so the NUL row, built with the sv suffix, keeps its three
        // bytes; a plain literal would end at the NUL.
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"printable ASCII", "DO1:0 = x_y", "DO1:0 = x_y"},
        {"empty", "", ""},
        {"escape sequence", "\x1b[31mRED\x1b[0m", R"(\x1b[31mRED\x1b[0m)"},
        {"line feed", "two\nrows", R"(two\nrows)"},
        {"tab and carriage return", "a\tb\rc", R"(a\tb\rc)"},
        {"backslash", R"(a\b)", R"(a\\b)"},
        {"an escape's own text stays apart from an escape", R"(\x1b)", R"(\\x1b)"},
        {"NUL", "a\0b"sv, R"(a\x00b)"},
        {"other C0 controls", "\x01\x07\x08\x1f", R"(\x01\x07\x08\x1f)"},
        {"DEL", "\x7f", R"(\x7f)"},
        {"two-byte UTF-8", "\u00e4\u00df", "\u00e4\u00df"},
        {"three-byte UTF-8", "\u20ac\uffff", "\u20ac\uffff"},
        {"four-byte UTF-8", "\U0001F600\U0010FFFF", "\U0001F600\U0010FFFF"},
        {"no-break space, the first character past the C1 controls", "\u00a0", "\u00a0"},
        {"C1 control in UTF-8 (CSI)", "\u009b2J", R"(\xc2\x9b2J)"},
        {"C1 control as one byte",
         "\x9b"
         "2J",
         R"(\x9b2J)"},
        {"lone continuation byte", "\x80", R"(\x80)"},
        {"Latin-1 letter", "\xe4", R"(\xe4)"},
        {"truncated sequence at the end", "a\xe2\x82", R"(a\xe2\x82)"},
        {"truncated sequence before ASCII", "\xe2\x82z", R"(\xe2\x82z)"},
        {"overlong encoding", "\xc0\xaf\xe0\x80\xaf", R"(\xc0\xaf\xe0\x80\xaf)"},
        {"surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
        {"lead byte that never starts a sequence", "\xff", R"(\xff)"},
    };
    for (const auto &test : cases) {
        // U+009B is valid UTF-8 but a control, so its bytes appear as \xc2\x9b, while U+00A0
        // passes. Doubling the backslash keeps a typed \x1b distinct from a real escape byte.
        EXPECT_EQ(escaped_text(test.text), test.shown) << test.label;
    }
}

}  // namespace
}  // namespace zelkio::common
