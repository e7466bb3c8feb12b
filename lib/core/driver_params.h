// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Driver parameters: the four numbers of "/proc/zelk-io" that locate and lay
// out the descriptor table.
#ifndef ZELKIO_CORE_DRIVER_PARAMS_H
#define ZELKIO_CORE_DRIVER_PARAMS_H

namespace zelkio {

// Parses the control file into params. 1 when "base" and "size" are found
// (now or by an earlier parse), else 0. Sets no errno of its own.
int read_driver_params() noexcept;

}  // namespace zelkio

#endif
