// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What `run` and `serve` share: the model their controller takes, and the
// preload entries this process was started with.
#ifndef ZELKIO_SIM_CLI_SESSION_H
#define ZELKIO_SIM_CLI_SESSION_H

#include <optional>
#include <string>

#include "model/model.h"

namespace zelkio::sim {

// The model in `path`, or the bundled one. A model that cannot be used is
// the caller's mistake: common::UsageError, "FILE:LINE: message".
Model load_model(const std::optional<std::string> &path);

// This process's LD_PRELOAD, empty when it has none.
const char *inherited_preload();

}  // namespace zelkio::sim

#endif
