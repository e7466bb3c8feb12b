// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The 32-bit numeric-text rule against the host's 64-bit strtoull: where the
// magnitude fits in 32 bits both must give the same low 32 bits; beyond, the
// rule gives 0xFFFFFFFF.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/numeric_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto *chars = reinterpret_cast<const char *>(data);
    const std::string text(chars, strnlen(chars, size));
    const uint32_t got = zelkio::convert_numeric_text(text.c_str());

    // The magnitude: the same text with its sign removed.
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    if (at < text.size() && (text[at] == '-' || text[at] == '+' ||
                             std::isspace(static_cast<unsigned char>(text[at])) != 0)) {
        // A second sign or blanks after the sign: strtoull would accept
        // neither, and neither does the rule.
        if (got != 0) {
            std::abort();
        }
        return 0;
    }
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text.c_str() + at, nullptr, 0);
    const bool overflow = errno == ERANGE || magnitude > UINT32_MAX;
    const uint32_t expected = overflow ? UINT32_MAX
                                       : (negative ? 0U - static_cast<uint32_t>(magnitude)
                                                   : static_cast<uint32_t>(magnitude));
    if (got != expected) {
        std::abort();
    }
    const zelkio::NumericText parsed = zelkio::parse_numeric_text(text.c_str());
    if (parsed.accepted != (got != 0 || text[0] == '0')) {
        std::abort();
    }
    return 0;
}
