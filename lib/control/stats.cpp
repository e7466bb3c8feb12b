// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The driver's statistics: the lines of the control file that begin with one
// of the statistics prefixes, copied to a stream.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/line_buffer.h"
#include "core/paths.h"
#include "zelkio.h"

namespace zelkio::control {
namespace {

// No entry is the beginning of another, so a line matches at most one.
constexpr const char *const stats_prefixes[] = {"gpio:", "stm32:", "stat_io:", "legend:"};

bool is_stats_line(const char *line) noexcept {
    for (const char *prefix : stats_prefixes) {
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// 0, or a negative errno when the control file cannot be opened or closed.
// Errors of `out` are not reported.
int copy_stats(FILE *out) noexcept {
    FILE *file = std::fopen(kControlPath, "rt");
    if (file == nullptr) {
        return -errno;
    }
    char line[kLineBufferSize];
    while (std::fgets(line, kLineReadLimit, file) != nullptr) {
        if (is_stats_line(line)) {
            static_cast<void>(std::fputs(line, out));
        }
    }
    return std::fclose(file) != 0 ? -errno : 0;
}

}  // namespace
}  // namespace zelkio::control

extern "C" {

// An unopenable file gives EOF, like a failed close, so that a caller can
// tell it from a copy.
ZELKIO_API int zelkio_show_stats(FILE *out) {
    const int result = zelkio::control::copy_stats(out != nullptr ? out : stdout);
    if (result < 0) {
        errno = -result;
        return EOF;
    }
    return 0;
}

}  // extern "C"
