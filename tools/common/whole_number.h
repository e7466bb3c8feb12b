// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One strict reader of whole numbers, for the command lines and the
// simulated driver's command language: the text is the number and nothing
// else (no blank, sign or trailing text), within the bounds the caller
// sets. The driver's own, lenient rule is lib/core/numeric_text.h.
#ifndef ZELKIO_COMMON_WHOLE_NUMBER_H
#define ZELKIO_COMMON_WHOLE_NUMBER_H

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace zelkio::common {

enum class Base {
    kDecimal,   // digits only
    kPrefixed,  // as C writes it: 0x or 0X hexadecimal, a leading 0 octal, else decimal
};

namespace detail {

// What the digit `ch` stands for; 16 for anything that is no digit at all.
constexpr uint64_t digit_value(char ch) noexcept {
    if (ch >= '0' && ch <= '9') {
        return static_cast<uint64_t>(ch - '0');
    }
    if (ch >= 'a' && ch <= 'f') {
        return static_cast<uint64_t>(ch - 'a') + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return static_cast<uint64_t>(ch - 'A') + 10;
    }
    return 16;
}

// `digits` (at least one) in `radix`; nothing past 64 bits.
constexpr std::optional<uint64_t> digits_value(std::string_view digits, uint64_t radix) noexcept {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char ch : digits) {
        const uint64_t digit = digit_value(ch);
        if (digit >= radix || value > (std::numeric_limits<uint64_t>::max() - digit) / radix) {
            return std::nullopt;
        }
        value = value * radix + digit;
    }
    return value;
}

}  // namespace detail

// The number `text` holds in `base`, or nothing when it holds anything else
// or a number outside [min, max].
template <std::unsigned_integral T>
constexpr std::optional<T> whole_number(std::string_view text, Base base, T min = 0,
                                        T max = std::numeric_limits<T>::max()) noexcept {
    uint64_t radix = 10;
    if (base == Base::kPrefixed && text.size() > 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (base == Base::kPrefixed && text.starts_with('0')) {
        radix = 8;
    }
    const std::optional<uint64_t> value = detail::digits_value(text, radix);
    if (!value || *value < min || *value > max) {
        return std::nullopt;
    }
    return static_cast<T>(*value);
}

}  // namespace zelkio::common

#endif
