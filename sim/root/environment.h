// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What a process needs in its environment to run under a simulated
// controller: the preload library in LD_PRELOAD and the root's path.
#ifndef ZELKIO_SIM_ROOT_ENVIRONMENT_H
#define ZELKIO_SIM_ROOT_ENVIRONMENT_H

#include <filesystem>
#include <string>
#include <string_view>

namespace zelkio::sim {

// The preload library: next to an installed executable, else the one this
// build made. Throws std::runtime_error when neither exists.
std::filesystem::path preload_library_path();

// The 32-bit ARM build of the preload, for controller programs run under
// the emulator: beside the installed native one (in "armhf/"), else in the
// armhf build tree (build/armhf of the source tree, or ZELKIO_ARMHF_BUILD_DIR
// at configure time). On an ARM build, the preload itself. Throws
// std::runtime_error naming where it looked and how to build or name one.
// (`zelkio-sim run --arm-preload` names one in place of this lookup.)
std::filesystem::path arm_preload_library_path();

// LD_PRELOAD for a child: the `inherited` entries first (a sanitizer
// runtime must stay in front), the preload appended unless already there.
// A sanitized build also puts its own runtime first when it is missing.
std::string preload_value(std::string_view inherited, const std::filesystem::path &preload);

}  // namespace zelkio::sim

#endif
