// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod: the one owner of the controller's outputs, serving the I/O to
// local clients over a Unix socket and, when asked, to Modbus TCP clients.
#include <cstdio>

#include "common/command_line.h"
#include "common/standard_output.h"
#include "core/log.h"
#include "options.h"

namespace {

using namespace zelkio::daemon;

int serve(const Options &options) {
    log_with_levels(!options.foreground);
    log_error("serving is not built yet");
    return zelkio::common::kExitFailure;
}

int run(int argc, char **argv) {
    const Invocation invocation = read_invocation(argc, argv);
    if (invocation.exit_status) {
        return *invocation.exit_status;
    }
    if (invocation.print_config) {
        (void)std::fputs(config_text(invocation.options).c_str(), stdout);
        return zelkio::common::kExitSuccess;
    }
    return serve(invocation.options);
}

}  // namespace

int main(int argc, char **argv) {
    const int status =
        zelkio::common::run_reporting_errors(kProgram, [&] { return run(argc, argv); });
    return zelkio::common::closing_standard_output(kProgram, status);
}
