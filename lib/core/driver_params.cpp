// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "core/driver_params.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/line_buffer.h"
#include "core/numeric_text.h"
#include "core/paths.h"
#include "zelkio.h"

extern "C" {
// Fills the four exported words from the control file, using the rows of params to tie each key to
// its target and a found flag. read_driver_params opens the file and passes the stream to
// parse_driver_params, which offers every line to each row not yet found. Values and flags are
// process-wide and outlast a call, so a later parse fills only what is still missing.
ZELKIO_API uint32_t map_base = 0;
ZELKIO_API uint32_t map_size = 0;
ZELKIO_API uint32_t mod_size = 0;
ZELKIO_API uint32_t mod_count = 0;

// The row with the null name ends the table and must stay last, as the loops below stop there.
ZELKIO_API DriverParam params[] = {
    {"base", 1, 0, &map_base},       {"size", 0, 0, &map_size}, {"mod_size", 0, 0, &mod_size},
    {"mod_count", 0, 0, &mod_count}, {nullptr, 0, 0, nullptr},
};
}

namespace zelkio {
namespace {

const char *skip_space(const char *p) noexcept {
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) {
        ++p;
    }
    return p;
}

// Stores the row's value when `line` reads: blanks, key, blanks, '=', blanks,
// a number that the numeric rule accepts.
void try_param_line(DriverParam &row, const char *line) noexcept {
    const char *p = skip_space(line);
    const size_t key_length = std::strlen(row.name);
    if (std::strncmp(p, row.name, key_length) != 0) {
        return;
    }
    // The key is compared from the first non-blank and '=' must follow, so "mod_size = 32" does
    // not set "size".
    p = skip_space(p + key_length);
    if (*p != '=') {
        return;
    }
    p = skip_space(p + 1);
    if (*p == '\0') {
        return;
    }
    const NumericText number = parse_numeric_text(p);
    // "size = 0" is accepted because its text begins with '0'; "size = abc" also converts to 0 but
    // leaves the row unfound.
    if (number.accepted) {
        *row.target = number.value;
        row.found = 1;
    }
}

bool found_by_name(const char *name) noexcept {
    for (const DriverParam *row = params; row->name != nullptr; ++row) {
        if (std::strcmp(row->name, name) == 0) {
            return row->found != 0;
        }
    }
    return false;
}

}  // namespace

int read_driver_params() noexcept {
    FILE *file = std::fopen(kControlPath, "r");
    if (file == nullptr) {
        return 0;
    }
    const int parsed = parse_driver_params(file);
    (void)std::fclose(file);
    return parsed;
}

int parse_driver_params(FILE *file) noexcept {
    char line[kLineBufferSize];
    while (std::fgets(line, kLineReadLimit, file) != nullptr) {
        for (DriverParam *row = params; row->name != nullptr; ++row) {
            // The first accepted line for a key wins; later duplicates are ignored.
            if (row->found == 0) {
                try_param_line(*row, line);
            }
        }
    }
    return found_by_name("base") && found_by_name("size") ? 1 : 0;
}

}  // namespace zelkio
