// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio: inspect and drive the controller's I/O modules from a shell, and
// run loop-back latency tests that end with a verdict.
#include <cstdio>

#include "cli.h"

int main(int argc, char **argv) {
    // A line reaches a pipe as soon as it is complete: `watch` feeds scripts.
    (void)std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return zelkio::tool::run_command_line(argc, argv);
}
