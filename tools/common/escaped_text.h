// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Text that came from the controller or the command line, made safe to show
// on a terminal: a module name holding an escape sequence or a line feed
// must neither drive the terminal nor start a row of its own.
#ifndef ZELKIO_COMMON_ESCAPED_TEXT_H
#define ZELKIO_COMMON_ESCAPED_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zelkio::common {

namespace detail {

// The lead bytes of well-formed UTF-8 sequences, each with its length and
// the range its second byte must fall in; every further byte is 0x80..0xBF.
struct Utf8Lead {
    unsigned char first, last;
    unsigned char length;
    unsigned char second_min, second_max;
};

inline constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xC2, 2, 0xA0, 0xBF},  // not U+0080..U+009F, the C1 controls
    {0xC3, 0xDF, 2, 0x80, 0xBF},  //
    {0xE0, 0xE0, 3, 0xA0, 0xBF},  // not overlong
    {0xE1, 0xEC, 3, 0x80, 0xBF},  //
    {0xED, 0xED, 3, 0x80, 0x9F},  // not a surrogate
    {0xEE, 0xEF, 3, 0x80, 0xBF},  //
    {0xF0, 0xF0, 4, 0x90, 0xBF},  // not overlong
    {0xF1, 0xF3, 4, 0x80, 0xBF},  //
    {0xF4, 0xF4, 4, 0x80, 0x8F},  // not beyond U+10FFFF
};

// The length of the UTF-8 sequence of a printable character above U+009F
// that `text` begins with; 0 when it begins with anything else.
constexpr size_t printable_utf8_length(std::string_view text) noexcept {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (const Utf8Lead &lead : kUtf8Leads) {
        if (byte(0) < lead.first || byte(0) > lead.last) {
            continue;
        }
        if (text.size() < lead.length || byte(1) < lead.second_min || byte(1) > lead.second_max) {
            return 0;
        }
        for (size_t i = 2; i < lead.length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) {
                return 0;
            }
        }
        return lead.length;
    }
    return 0;
}

// The C escape of a byte that is not shown as itself.
inline void append_escape(std::string &out, unsigned char byte) {
    switch (byte) {
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
    }
}

}  // namespace detail

// `text` with printable ASCII and printable UTF-8 characters as they are,
// and every other byte as a C escape: \\ for a backslash, \n, \t and \r,
// and \xHH (two lower-case hexadecimal digits) for the other control bytes,
// DEL, the C1 controls and bytes that are not UTF-8.
inline std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        size_t taken = 1;
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += text.front();
        } else if (const size_t length = detail::printable_utf8_length(text); length > 0) {
            out += text.substr(0, length);
            taken = length;
        } else {
            detail::append_escape(out, byte);
        }
        text.remove_prefix(taken);
    }
    return out;
}

}  // namespace zelkio::common

#endif
