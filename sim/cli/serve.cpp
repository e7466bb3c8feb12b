// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// serve: a controller kept up in a given root until signalled, with the
// environment to join it printed for a shell, and the HTTP interface.
#include <cstdio>

#include "cli/commands.h"
#include "cli/session.h"
#include "cli/supervise.h"
#include "common/exit_status.h"
#include "controller.h"

namespace zelkio::sim {
namespace {

// Single quotes for a shell, so that any path survives `eval`.
std::string shell_quoted(const std::string &text) {
    std::string quoted = "'";
    for (const char ch : text) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
}

}  // namespace

int serve_command(const ServeOptions &options) {
    Model model = load_model(options.model);
    block_supervised_signals();
    Controller controller(std::move(model), options.root);
    // Up and settled before the lines that invite programs and scripts to
    // join: those lines are serve's readiness.
    const auto interface = start_http(controller, options.http);
    controller.wait_settled();
    for (const std::string &entry : controller.environment(inherited_preload())) {
        const size_t eq = entry.find('=');
        (void)std::printf("export %s=%s\n", entry.substr(0, eq).c_str(),
                          shell_quoted(entry.substr(eq + 1)).c_str());
    }
    (void)std::fflush(stdout);
    print_panel(*interface, stdout);
    wait_for_termination();
    return common::kExitSuccess;
}

}  // namespace zelkio::sim
