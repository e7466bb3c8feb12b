// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The "program: message" that the programs end with on standard error.
#ifndef ZELKIO_COMMON_REPORT_H
#define ZELKIO_COMMON_REPORT_H

#include <string>

namespace zelkio::common {

// "program: message" on standard error, the message escaped
// (common/escaped_text.h); returns `status`.
int report(const char *program, const std::string &message, int status);

}  // namespace zelkio::common

#endif
