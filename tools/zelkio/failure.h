// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// How zelkio ends: its exit statuses and the two kinds of failure that the
// command line turns into "zelkio: message" on standard error.
#ifndef ZELKIO_TOOL_FAILURE_H
#define ZELKIO_TOOL_FAILURE_H

#include <stdexcept>
#include <string>

#include "common/exit_status.h"

namespace zelkio::tool {

// 1 and 2 are common::kExitFailure and kExitUsage, which Failure and
// UsageError end with.
using common::kExitSuccess;
inline constexpr int kExitTestFailed = 3;  // a loop-back test ran and failed

inline constexpr char kProgram[] = "zelkio";

// The caller's mistake, found before anything was touched: exit status 2.
using common::UsageError;

// Something the system refused or did not do: exit status 1.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "what: <the system's text for error>".
std::string with_reason(const std::string &what, int error);

}  // namespace zelkio::tool

#endif
