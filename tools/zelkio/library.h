// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio's seam to libZelkIo's modules: the tester's lookup table of the
// library's functions and the check that the library found modules.
#ifndef ZELKIO_TOOL_LIBRARY_H
#define ZELKIO_TOOL_LIBRARY_H

#include <cstdint>
#include <string>

#include "binding.h"

namespace zelkio::tool {

// GetModule and GetModuleByName.
const quorb::ModuleLookup &library_lookup() noexcept;

// The tester's one-line text for an initialisation outcome that names no
// module (a negative errno or 0); empty for a module count.
std::string init_problem(int32_t init_result);

// Throws Failure with init_problem's text unless zelkio_lib_init() reports
// at least one module.
void require_modules();

}  // namespace zelkio::tool

#endif
