// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "console.h"

#include <alloca.h>

#include <climits>
#include <cstring>

namespace quorb {
namespace {

// The sum of the printer's write results, held within int32_t even when
// every write fails (each failure adds -1) over a very long run.
int32_t add_saturated(int32_t column, int written) noexcept {
    const int64_t sum = static_cast<int64_t>(column) + written;
    if (sum > INT32_MAX) {
        return INT32_MAX;
    }
    if (sum < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(sum);
}

}  // namespace

void write_local_time(FILE *out, const std::tm &local) noexcept {
    (void)std::fprintf(out, "%04u/%02u/%02u %2u:%02u:%02u",
                       static_cast<unsigned>(local.tm_year + 1900),
                       static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                       static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
}

int write_stamped(FILE *out, const std::tm &local, const char *format, va_list args) {
    write_local_time(out, local);
    (void)std::fprintf(out, " %s ", log_prefix);
    // The analyzer takes a va_list parameter for an unstarted one; the
    // caller's va_start covers it.
    return std::vfprintf(out, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
}

int log_stamped(const char *format, ...) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    (void)localtime_r(&now, &local);
    va_list args;
    va_start(args, format);
    const int written = write_stamped(stdout, local, format, args);
    va_end(args);
    return written;
}

void StatusPrinter::print(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void StatusPrinter::begin_line() noexcept {
    const int64_t now = clock_->now_us();
    if (elapsed_us(now, last_tick_) >= kStatusIntervalUs) {
        last_tick_ = now;
        line_shown_ = true;
        if (line_column_ > 0) {
            (void)std::fputc('\n', out_);
            (void)std::fflush(out_);
            line_column_ = 0;
        }
    } else if (line_column_ != 0) {
        line_shown_ = false;
    } else {
        // Nothing is on the open line, so there is nothing to hold back:
        // show this line and restart the interval from it.
        last_tick_ = now;
        line_shown_ = true;
    }
}

void StatusPrinter::vprint(const char *format, va_list args) noexcept {
    if (line_start_) {
        begin_line();
    }
    const size_t length = std::strcspn(format, "\n");
    const bool has_newline = format[length] == '\n';
    line_start_ = has_newline;
    if (!line_shown_ || (has_newline && line_column_ == 0)) {
        return;
    }
    if (!has_newline) {
        write_piece(format, args);
        return;
    }
    // Only the text before the first newline is ever written. The copy
    // lives on the stack; the program's own formats are short.
    auto *copy = static_cast<char *>(alloca(length + 1));
    std::memcpy(copy, format, length);
    copy[length] = '\0';
    write_piece(copy, args);
}

void StatusPrinter::write_piece(const char *format, va_list args) noexcept {
    const int written =
        std::vfprintf(out_, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    line_column_ = add_saturated(line_column_, written);
    (void)std::fflush(out_);
}

StatusPrinter &status_printer() noexcept {
    static StatusPrinter printer(stdout, time_of_day());
    return printer;
}

void status_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    status_printer().vprint(format, args);
    va_end(args);
}

}  // namespace quorb
