// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The driver-parameter parse on any control-file text, against a reference
// built on the line pieces: each row takes the number of the first piece
// that reads blanks, its key, blanks, '=', blanks and a number the numeric
// rule accepts; a row without one keeps its variable untouched.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/driver_params.h"
#include "core/numeric_text.h"
#include "line_pieces.h"
#include "zelkio.h"

namespace {

using zelkio::fuzz::is_blank;

// What no accepted number is stored as in these tests' variables first.
constexpr uint32_t kUntouched = 0xDEADBEEF;

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// The number `piece` gives the row `key`, if it gives one.
bool reference_value(std::string_view piece, std::string_view key, uint32_t &value) {
    std::string_view rest = skip_blanks(piece);
    if (rest.substr(0, key.size()) != key) {
        return false;
    }
    rest = skip_blanks(rest.substr(key.size()));
    if (rest.empty() || rest.front() != '=') {
        return false;
    }
    rest = skip_blanks(rest.substr(1));
    if (rest.empty()) {
        return false;
    }
    const zelkio::NumericText number = zelkio::parse_numeric_text(std::string(rest).c_str());
    value = number.value;
    return number.accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (DriverParam *row = params; row->name != nullptr; ++row) {
        row->found = 0;
        *row->target = kUntouched;
    }
    const zelkio::fuzz::TextStream stream(text);
    const int parsed = zelkio::parse_driver_params(stream.get());

    const auto pieces = zelkio::fuzz::line_pieces(text);
    bool base_and_size = true;
    for (const DriverParam *row = params; row->name != nullptr; ++row) {
        bool found = false;
        uint32_t value = kUntouched;
        for (const std::string &piece : pieces) {
            if (reference_value(piece, row->name, value)) {
                found = true;
                break;
            }
        }
        if ((row->found != 0) != found || *row->target != (found ? value : kUntouched)) {
            std::abort();
        }
        const std::string_view name(row->name);
        if ((name == "base" || name == "size") && !found) {
            base_and_size = false;
        }
    }
    if (parsed != (base_and_size ? 1 : 0)) {
        std::abort();
    }
    return 0;
}
