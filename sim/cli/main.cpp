// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio-sim: the simulated controller's command line.
#include "cli/cli.h"

int main(int argc, char **argv) {
    return zelkio::sim::run_command_line(argc, argv);
}
