// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Console output: the stamped log line and the rate-limited status printer.
// Both write to standard output; error messages go to standard error
// directly and never pass through here.
#ifndef QUORB_CONSOLE_H
#define QUORB_CONSOLE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "clock.h"

#define QUORB_PRINTF(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))

namespace quorb {

inline constexpr char log_prefix[] = "[quorb]";

// Least time between the first pieces of two lines that are let through.
inline constexpr int64_t kStatusIntervalUs = 100000;

// Writes "YYYY/MM/DD hh:mm:ss" for `local`, the hour padded with a blank.
void write_local_time(FILE *out, const std::tm &local) noexcept;

// Writes the local time, " [quorb] ", then the caller's text. Returns the result of writing the
// caller's text. Does not flush.
int write_stamped(FILE *out, const std::tm &local, const char *format, va_list args)
    QUORB_PRINTF(3, 0);

// write_stamped to standard output at the current local time.
int log_stamped(const char *format, ...) QUORB_PRINTF(1, 2);

// Lets at most one line per 100 ms through and drops the others whole. A
// line is built from pieces (formats without a newline) and ended by "\n".
// The decision is taken at a line's first piece; a shown piece is written
// and flushed at once, a dropped one costs no formatting. A line's newline
// is written only when the next shown line starts, so the last line stays
// open.
class StatusPrinter {
  public:
    StatusPrinter(FILE *out, Clock &clock) noexcept : out_(out), clock_(&clock) {}

    void print(const char *format, ...) noexcept QUORB_PRINTF(2, 3);
    void vprint(const char *format, va_list args) noexcept QUORB_PRINTF(2, 0);

  private:
    void begin_line() noexcept;
    void write_piece(const char *format, va_list args) noexcept QUORB_PRINTF(2, 0);

    FILE *out_;
    Clock *clock_;
    bool line_start_ = true;   // the next call begins a new line
    bool line_shown_ = true;   // the current line's pieces are written
    int32_t line_column_ = 0;  // characters written since the last newline
    int64_t last_tick_ = 0;    // when a line was last let through
};

// The program's printer: standard output and the time of day.
StatusPrinter &status_printer() noexcept;

void status_printf(const char *format, ...) QUORB_PRINTF(1, 2);

}  // namespace quorb

#endif
