// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What `run` and `serve` share: the model their controller takes, the
// preload entries this process was started with, and the HTTP interface.
#ifndef ZELKIO_SIM_CLI_SESSION_H
#define ZELKIO_SIM_CLI_SESSION_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "controller.h"
#include "http/http_interface.h"
#include "model/model.h"

namespace zelkio::sim {

// The model in `path`, or the bundled one. A model that cannot be used is
// the caller's mistake: common::UsageError, "FILE:LINE: message".
Model load_model(const std::optional<std::string> &path);

// This process's LD_PRELOAD, empty when it has none.
const char *inherited_preload();

// The controller's HTTP interface: always on the socket in its root, and
// on `tcp` when given. A root without a socket gets a warning on standard
// error.
std::unique_ptr<http::HttpInterface> start_http(Controller &controller,
                                                const std::optional<http::TcpAddress> &tcp);
// "panel: URL" on `stream`, when the interface has a TCP port.
void print_panel(const http::HttpInterface &interface, FILE *stream);

}  // namespace zelkio::sim

#endif
