// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "failure.h"

#include <cstring>

namespace zelkio::tool {

std::string with_reason(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace zelkio::tool
