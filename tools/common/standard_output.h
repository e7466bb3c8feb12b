// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Standard output that a program checks before it ends: output that could
// not be written (a full disk, a closed descriptor) is a failure, not a
// silent loss.
#ifndef ZELKIO_COMMON_STANDARD_OUTPUT_H
#define ZELKIO_COMMON_STANDARD_OUTPUT_H

namespace zelkio::common {

// Makes standard output (C's and C++'s) line-buffered, so that a line
// reaches a pipe as soon as it is complete, through a stream that remembers
// why a write of it failed: a line-buffered stream has handed its lines on
// long before the check at the end, which would not learn the reason
// otherwise.
void write_standard_output_by_line();

// Flushes standard output (C++'s and C's): whether everything written to it
// so far arrived. A command that writes until it is stopped ends once it
// has not.
bool standard_output_arrived();

// The last thing a program does: flushes standard output (C++'s and C's).
// When something written to it did not arrive, reports
// "program: write error: reason" on standard error and returns 1 for a
// `status` of 0; otherwise returns `status`.
int closing_standard_output(const char *program, int status);

}  // namespace zelkio::common

#endif
