// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The one rule for numbers written as text: strtoul with base 0 as it
// behaves where unsigned long is 32 bits, plus the acceptance test shared by
// the driver parameters, variable replies and the tester's module operands.
#ifndef ZELKIO_CORE_NUMERIC_TEXT_H
#define ZELKIO_CORE_NUMERIC_TEXT_H

#include <cctype>
#include <cstdint>

namespace zelkio {

struct NumericText {
    uint32_t value;  // the 32-bit conversion
    bool accepted;   // non-zero, or the text begins with '0'
};

namespace detail {

inline int digit_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;  // fits no base
}

}  // namespace detail

// Converts like a 32-bit strtoul(text, nullptr, 0): leading white space of
// the current locale, an optional sign, "0x"/"0X" hexadecimal, leading-0
// octal, else decimal; stops at the first byte that does not fit. A magnitude
// above 32 bits gives 0xFFFFFFFF, signed or not; "-" negates modulo 2^32.
inline uint32_t convert_numeric_text(const char *text) noexcept {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (std::isspace(*p) != 0) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint32_t base = 10;
    if (*p == '0') {
        base = 8;
        if ((p[1] == 'x' || p[1] == 'X') && detail::digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        }
    }
    uint64_t value = 0;
    bool overflow = false;
    for (int d = detail::digit_value(*p); d < static_cast<int>(base);
         d = detail::digit_value(*++p)) {
        value = value * base + static_cast<uint64_t>(d);
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;  // keeps the product bounded; digits still run
        }
    }
    if (overflow) {
        return UINT32_MAX;
    }
    const auto magnitude = static_cast<uint32_t>(value);
    return negative ? 0U - magnitude : magnitude;
}

inline NumericText parse_numeric_text(const char *text) noexcept {
    const uint32_t value = convert_numeric_text(text);
    return {value, value != 0 || text[0] == '0'};
}

}  // namespace zelkio

#endif
