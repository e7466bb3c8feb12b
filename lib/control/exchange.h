// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The exchanges on the driver's control file shared by the commands and the
// queries. Each returns 0 or a negative errno; the exported functions turn
// that into their result and errno.
#ifndef ZELKIO_CONTROL_EXCHANGE_H
#define ZELKIO_CONTROL_EXCHANGE_H

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "core/line_buffer.h"
#include "core/paths.h"

namespace zelkio::control {

// The C boundary's form of an internal result: 1, or 0 with errno set.
inline int report(int result) noexcept {
    if (result < 0) {
        errno = -result;
        return 0;
    }
    return 1;
}

// Holds one formatted command or query, later the reply lines read back.
using CommandBuffer = char[kLineBufferSize];

// -EINVAL when `text` holds a line feed: the driver reads one command per
// line, so such a text would smuggle further commands in.
int refuse_line_feed(const char *text) noexcept;

// -EINVAL also for a variable or pad name that is empty or holds '=': the
// driver splits each line at its first '=', so "watchdog=5" in a query
// "watchdog=5=?" would write "5=?" to watchdog.
int refuse_bad_name(const char *name) noexcept;

// Opens the control file, writes `command` in one write and closes it. A
// short write counts as sent: the driver's write handler decides the count.
int send_command(const char *command, size_t length) noexcept;

// send_command for a command that snprintf formatted into `command`, given
// snprintf's result. A command that did not fit is refused with
// -ENAMETOOLONG, not cut: a cut command would mean something else.
int send_formatted_command(const CommandBuffer &command, int formatted) noexcept;

// Opens the control file as a stream for reading and writing and writes the
// query that snprintf formatted into `query` (refused as for
// send_formatted_command) in one write on the stream's descriptor. On success
// *stream is the open stream, which yields the replies; the caller closes it.
int send_formatted_query(const CommandBuffer &query, int formatted, FILE **stream) noexcept;

// Reads reply lines (pieces of at most kLineReadLimit - 1 bytes) into
// `buffer` until one whose trimmed key equals `name`, and hands back that
// line's trimmed value copy (malloc'ed). False when the replies run out.
// Lines without '=', or whose copies cannot be made, are skipped.
bool next_reply_for(FILE *stream, CommandBuffer &buffer, const char *name, char **value) noexcept;

}  // namespace zelkio::control

#endif
