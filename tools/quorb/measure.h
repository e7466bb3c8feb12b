// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The measurement loop: every check toggles its output, times the output
// module's report and the input's follow, pauses and starts again; after
// each pass over all checks the status line goes to the rate-limited printer.
#ifndef QUORB_MEASURE_H
#define QUORB_MEASURE_H

#include <cstdint>
#include <span>

#include "check.h"
#include "clock.h"
#include "console.h"

namespace quorb {

inline constexpr int64_t kInputLimitUs = 2000000;
inline constexpr int64_t kPauseUs = 100000;
inline constexpr unsigned kPassSleepUs = 100;

// Moves `check` at most one state on; descriptor words are read afresh.
void step_check(LoopbackCheck &check, Clock &clock) noexcept;

// -1 unless the last two input results were both measured latencies.
int32_t shown_in_latency(const LoopbackCheck &check) noexcept;

// One piece per check, "  " between them, then "\n".
void write_status_line(std::span<const LoopbackCheck> checks, StatusPrinter &printer) noexcept;

// One step for every check in order, then the status line.
void run_pass(std::span<LoopbackCheck> checks, Clock &clock, StatusPrinter &printer) noexcept;

// Passes forever with a 100 us sleep after each. `checks` is not empty.
[[noreturn]] void run_measurement_loop(std::span<LoopbackCheck> checks) noexcept;

}  // namespace quorb

#endif
