// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Driver parameters: the four numbers of "/proc/zelk-io" that locate and lay
// out the descriptor table.
#ifndef ZELKIO_CORE_DRIVER_PARAMS_H
#define ZELKIO_CORE_DRIVER_PARAMS_H

#include <cstdio>

namespace zelkio {

// Parses the control file into params. 1 when "base" and "size" are found
// (now or by an earlier parse), else 0. Sets no errno of its own.
int read_driver_params() noexcept;

// The parse alone, of every line of an open stream; the same result.
int parse_driver_params(FILE *file) noexcept;

}  // namespace zelkio

#endif
