// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// run: a program under a controller in a fresh temporary root.
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/supervise.h"
#include "common/command_line.h"
#include "controller.h"

namespace zelkio::sim {

int run_command(const RunOptions &options) {
    Model model = load_model(options.model);
    block_supervised_signals();
    Controller controller(std::move(model));
    // The program's standard output is its own: the panel's line goes to
    // standard error.
    auto interface = start_http(controller, options.http);
    // The program starts on the plant as the model leaves it.
    controller.wait_settled();
    print_panel(*interface, stderr);
    const Start start =
        start_for(options.command, controller.environment(inherited_preload()), options.emulation);
    int status = 0;
    try {
        status = run_supervised(start.command, start.environment);
    } catch (const CannotRun &e) {
        status = common::report(kProgram, e.what(), e.exit_status());
    }
    interface.reset();
    controller.stop();
    return status;
}

}  // namespace zelkio::sim
