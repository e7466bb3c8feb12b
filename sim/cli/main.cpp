// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio-sim: the simulated controller's command line.
#include "cli/cli.h"
#include "common/standard_output.h"

int main(int argc, char **argv) {
    // serve's lines reach a script's pipe as soon as they are complete.
    zelkio::common::write_standard_output_by_line();
    const int status = zelkio::sim::run_command_line(argc, argv);
    return zelkio::common::closing_standard_output(zelkio::sim::kProgram, status);
}
