// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// How a test starts a program of this build. On a cross build the tests run
// under the build's emulator (qemu-arm), which cannot exec a target program
// directly: the program is started through the emulator, and the variables
// meant for it travel as the emulator's -E options, so that the emulator
// itself, a host program, never loads the target's preload.
#ifndef ZELKIO_TESTS_SUPPORT_LAUNCH_H
#define ZELKIO_TESTS_SUPPORT_LAUNCH_H

#include <string>
#include <vector>

namespace zelkio::test {

struct Launch {
    std::vector<std::string> argv;  // argv[0] is a path
    std::vector<std::string> env;   // "NAME=value" to add to the environment
};

// The emulator command of the build ($ZELKIO_TEST_EMULATOR, blank
// separated), empty for a native build.
std::vector<std::string> emulator();

// `argv` with `env` set for it, as the current build must start it.
Launch launch(const std::vector<std::string> &argv, const std::vector<std::string> &env);

// True when the tests run emulated: host programs (sh, cat, python3) cannot
// take this build's preload there.
bool emulated();

}  // namespace zelkio::test

#endif
