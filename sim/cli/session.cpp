// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/session.h"

#include <cstdlib>

#include "cli/cli.h"
#include "common/exit_status.h"

namespace zelkio::sim {

// Only ModelError turns into a usage error; other exceptions pass through unchanged.
Model load_model(const std::optional<std::string> &path) {
    try {
        return path ? parse_model_file(*path) : default_model();
    } catch (const ModelError &e) {
        throw common::UsageError(e.what());
    }
}

// The pointer leads into the process environment and holds only until that variable is changed.
const char *inherited_preload() {
    const char *value = std::getenv("LD_PRELOAD");
    return value != nullptr ? value : "";
}

std::unique_ptr<http::HttpInterface> start_http(Controller &controller,
                                                const std::optional<http::TcpAddress> &tcp) {
    auto interface = std::make_unique<http::HttpInterface>(controller, tcp);
    // A missing socket is not fatal, because the panel may still be served over TCP.
    if (!interface->socket_error().empty()) {
        (void)std::fprintf(stderr, "%s: warning: %s; input and fault cannot reach it\n", kProgram,
                           interface->socket_error().c_str());
    }
    return interface;
}

void print_panel(const http::HttpInterface &interface, FILE *stream) {
    // An empty URL means no TCP port, and nothing is printed. The flush gets the line out at once
    // even when the stream is a pipe.
    if (!interface.panel_url().empty()) {
        (void)std::fprintf(stream, "panel: %s\n", interface.panel_url().c_str());
        (void)std::fflush(stream);
    }
}

}  // namespace zelkio::sim
