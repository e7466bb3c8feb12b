// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// How zelkio and zelkio-sim end: the exit statuses they share, and the
// error that stands for the caller's mistake.
#ifndef ZELKIO_COMMON_EXIT_STATUS_H
#define ZELKIO_COMMON_EXIT_STATUS_H

#include <stdexcept>

namespace zelkio::common {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a run-time failure
inline constexpr int kExitUsage = 2;    // the command line is wrong

// The caller's mistake, found before anything was touched: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace zelkio::common

#endif
