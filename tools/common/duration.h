// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Durations as people write them on a command line, as cyclictest takes
// them: a number of seconds (10, 2.5, .5), or a number with a unit (500ms,
// 10s, 1m, 250us, 1h). Read in exact decimal arithmetic, to the nearest
// microsecond; nothing else is accepted (no blank, sign or exponent).
#ifndef ZELKIO_COMMON_DURATION_H
#define ZELKIO_COMMON_DURATION_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/exit_status.h"
#include "common/whole_number.h"

namespace zelkio::common {

// The longest duration accepted, 10^9 s: far beyond any run, far below
// overflow of the microsecond counts.
inline constexpr int64_t kMaxDurationUs = 1'000'000'000'000'000;

namespace detail {

struct DurationUnit {
    std::string_view suffix;
    uint64_t us;
};

inline constexpr DurationUnit kDurationUnits[] = {
    {"us", 1}, {"ms", 1'000}, {"s", 1'000'000}, {"m", 60'000'000}, {"h", 3'600'000'000},
};

// Fraction digits read beyond the point: with 3.6e9 us per unit at most,
// the product stays within 64 bits; what further digits add is below 4 us.
inline constexpr size_t kFractionDigits = 9;

constexpr std::optional<uint64_t> unit_us(std::string_view suffix) noexcept {
    if (suffix.empty()) {
        return 1'000'000;  // plain seconds
    }
    for (const DurationUnit &unit : kDurationUnits) {
        if (unit.suffix == suffix) {
            return unit.us;
        }
    }
    return std::nullopt;
}

// `fraction` (the digits after the point) of `unit` microseconds, rounded.
constexpr std::optional<uint64_t> fraction_us(std::string_view fraction, uint64_t unit) noexcept {
    if (fraction.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    fraction = fraction.substr(0, kFractionDigits);
    uint64_t scale = 1;
    for (size_t i = 0; i < fraction.size(); ++i) {
        scale *= 10;
    }
    return (*whole_number<uint64_t>(fraction, Base::kDecimal) * unit + scale / 2) / scale;
}

}  // namespace detail

// The microseconds `text` stands for: at least 1 when it is not zero, at
// most kMaxDurationUs; nothing for zero, too long or anything else.
constexpr std::optional<int64_t> duration_us(std::string_view text) noexcept {
    const size_t number_end = text.find_first_not_of("0123456789.");
    const std::string_view number = text.substr(0, number_end);
    const std::optional<uint64_t> unit =
        detail::unit_us(number_end == std::string_view::npos ? "" : text.substr(number_end));
    const size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    if (!unit || (whole.empty() && fraction.empty()) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    const uint64_t max_whole = static_cast<uint64_t>(kMaxDurationUs) / *unit;
    const std::optional<uint64_t> units =
        whole.empty() ? 0 : whole_number<uint64_t>(whole, Base::kDecimal, 0, max_whole);
    const std::optional<uint64_t> part =
        fraction.empty() ? 0 : detail::fraction_us(fraction, *unit);
    if (!units || !part) {
        return std::nullopt;
    }
    const uint64_t us = *units * *unit + *part;
    const bool zero = number.find_first_not_of("0.") == std::string_view::npos;
    if (zero || us > static_cast<uint64_t>(kMaxDurationUs)) {
        return std::nullopt;
    }
    return us == 0 ? 1 : static_cast<int64_t>(us);  // below half a microsecond
}

// An option's duration; a UsageError naming `option` for any other text.
inline int64_t duration_option_us(const std::string &text, const std::string &option) {
    const std::optional<int64_t> us = duration_us(text);
    if (!us) {
        throw UsageError(option +
                         " must be a positive duration: seconds, or a number with us, ms, s, m "
                         "or h (500ms, 1.5s, 1m): " +
                         text);
    }
    return *us;
}

}  // namespace zelkio::common

#endif
