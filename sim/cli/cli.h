// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio-sim's command line: the subcommands and their options, the parse,
// and the translation of errors into messages and exit statuses.
#ifndef ZELKIO_SIM_CLI_CLI_H
#define ZELKIO_SIM_CLI_CLI_H

namespace zelkio::sim {

inline constexpr char kProgram[] = "zelkio-sim";

// Parses the arguments, runs the subcommand and returns the exit status.
int run_command_line(int argc, char **argv);

}  // namespace zelkio::sim

#endif
