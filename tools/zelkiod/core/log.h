// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's log: one line per message on standard error, which systemd's
// journal captures. Under systemd (no --foreground) each line begins with
// its syslog level ("<3>"), which the journal reads as the priority.
#ifndef ZELKIOD_CORE_LOG_H
#define ZELKIOD_CORE_LOG_H

#include <string>

namespace zelkio::daemon {

enum class Level { kError = 3, kWarning = 4, kInfo = 6 };

// Whether lines carry the level prefix; off until set.
void log_with_levels(bool with_levels);

// Thread-safe: one write per line. Bytes that would drive a terminal are
// escaped.
void log(Level level, const std::string &message);

inline void log_info(const std::string &message) {
    log(Level::kInfo, message);
}
inline void log_warning(const std::string &message) {
    log(Level::kWarning, message);
}
inline void log_error(const std::string &message) {
    log(Level::kError, message);
}

}  // namespace zelkio::daemon

#endif
