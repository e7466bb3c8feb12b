// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio: inspect and drive the controller's I/O modules from a shell, and
// run loop-back latency tests that end with a verdict.
#include "cli.h"
#include "common/standard_output.h"
#include "failure.h"

int main(int argc, char **argv) {
    // A line reaches a pipe as soon as it is complete: `watch` feeds scripts.
    zelkio::common::write_standard_output_by_line();
    const int status = zelkio::tool::run_command_line(argc, argv);
    return zelkio::common::closing_standard_output(zelkio::tool::kProgram, status);
}
