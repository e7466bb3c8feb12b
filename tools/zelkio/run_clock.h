// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The clock that times zelkio's runs, waits and passes, as a quorb::Clock:
// the common monotonic one, so that a change of the time of day neither ends
// a run early nor stretches it, nor bends a latency.
#ifndef ZELKIO_TOOL_RUN_CLOCK_H
#define ZELKIO_TOOL_RUN_CLOCK_H

#include "clock.h"

namespace zelkio::tool {

quorb::Clock &monotonic_clock() noexcept;

}  // namespace zelkio::tool

#endif
