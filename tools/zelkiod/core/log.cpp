// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "core/log.h"

#include <unistd.h>

#include <atomic>

#include "common/escaped_text.h"
#include "options.h"

namespace zelkio::daemon {
namespace {

std::atomic<bool> g_with_levels{false};

}  // namespace

void log_with_levels(bool with_levels) {
    g_with_levels = with_levels;
}

void log(Level level, const std::string &message) {
    std::string line = g_with_levels ? "<" + std::to_string(static_cast<int>(level)) + ">" : "";
    line += std::string(kProgram) + ": " + common::escaped_text(message) + "\n";
    // One write, so that lines of several threads never interleave; a log
    // that cannot be written has nowhere to say so.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zelkio::daemon
