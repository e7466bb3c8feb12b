// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/report.h"

#include <cstdio>

#include "common/escaped_text.h"

namespace zelkio::common {

int report(const char *program, const std::string &message, int status) {
    // Escaped: a name the message quotes may hold bytes that drive a terminal.
    (void)std::fprintf(stderr, "%s: %s\n", program, escaped_text(message).c_str());
    return status;
}

}  // namespace zelkio::common
