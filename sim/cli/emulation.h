// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Programs built for the controller (32-bit ARM) run on the PC under a
// user-mode emulator (qemu-arm), with the ARM build of the preload injected
// into the emulated process only: the emulator itself is a host program.
#ifndef ZELKIO_SIM_CLI_EMULATION_H
#define ZELKIO_SIM_CLI_EMULATION_H

#include <optional>
#include <string>
#include <vector>

namespace zelkio::sim {

// What `run` starts and with which variables ("NAME=value", replacing or
// adding to this process's environment).
struct Start {
    std::vector<std::string> command;
    std::vector<std::string> environment;
};

// What the command line names for ARM programs; nothing named, the
// defaults below.
struct Emulation {
    std::optional<std::string> emulator;     // a command, split at blanks
    std::optional<std::string> arm_preload;  // the ARM build of the preload
};

// True when `program` (a path, or a name looked up in PATH as exec does) is
// a 32-bit ARM ELF file. Anything unreadable or not ELF is not.
bool is_arm_program(const std::string &program);

// How to start `command` under the controller whose native environment is
// `environment` (LD_PRELOAD and the root). A 32-bit ARM program runs in the
// emulator when this simulator is not an ARM build itself, or when an
// emulator is named; otherwise nothing changes. The emulated process gets
// the named ARM preload, else the one arm_preload_library_path() finds (on
// an ARM build, the native LD_PRELOAD). Throws std::runtime_error, saying
// what to do, when the emulator or the ARM preload cannot be found.
Start start_for(const std::vector<std::string> &command,
                const std::vector<std::string> &environment, const Emulation &emulation);

}  // namespace zelkio::sim

#endif
