// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Start-up: the library's outcome and one bound check per argument.
#ifndef QUORB_STARTUP_H
#define QUORB_STARTUP_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "binding.h"
#include "check.h"

namespace quorb {

// True when zelkio_lib_init's `init_result` names at least one module;
// otherwise writes why to `err`.
bool library_ready(int32_t init_result, FILE *err) noexcept;

// Reads and binds one check per argument, in order; each starts in
// CHECK_RESTART. Within a descriptor the syntax is tested first, then the
// input side, then the output side. The first failure writes its message to
// `err` and ends the reading with false; `checks` then holds only the checks
// bound before it.
bool build_checks(std::span<char *const> arguments, const ModuleLookup &lookup, FILE *err,
                  std::vector<LoopbackCheck> &checks);

}  // namespace quorb

#endif
