// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/session.h"

#include <cstdlib>

#include "common/exit_status.h"

namespace zelkio::sim {

Model load_model(const std::optional<std::string> &path) {
    try {
        return path ? parse_model_file(*path) : default_model();
    } catch (const ModelError &e) {
        throw common::UsageError(e.what());
    }
}

const char *inherited_preload() {
    const char *value = std::getenv("LD_PRELOAD");
    return value != nullptr ? value : "";
}

}  // namespace zelkio::sim
