// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A loop-back test run to an end: the tester's checks and its measurement
// step, with what every completed cycle measured gathered per check.
#ifndef ZELKIO_TOOL_LOOPBACK_RUN_H
#define ZELKIO_TOOL_LOOPBACK_RUN_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "check.h"
#include "clock.h"
#include "common/histogram.h"

namespace zelkio::tool {

// What one check measured so far. A sample is a completed cycle: both of
// its latencies go in, so every histogram holds `samples` values.
struct CheckRecord {
    common::LatencyHistogram output;
    common::LatencyHistogram input;
    uint64_t timeouts = 0;         // the input did not follow within the limit
    bool output_followed = false;  // the readback followed at least once
};

// When a run ends: after `duration_us` of the run clock, or once every check
// has `count` results (samples or timeouts) or is stuck. Exactly one is set.
struct RunEnd {
    int64_t duration_us = 0;
    uint32_t count = 0;
};

class LoopbackRun {
  public:
    // `measure` is the tester's clock, read by its steps; `run` times the
    // run and its passes.
    LoopbackRun(std::span<quorb::LoopbackCheck> checks, quorb::Clock &measure,
                quorb::Clock &run) noexcept;

    // One step for every check, then the pass period since the last pass.
    void pass() noexcept;

    size_t size() const noexcept { return checks_.size(); }
    const quorb::LoopbackCheck &check(size_t i) const noexcept { return checks_[i]; }
    const CheckRecord &record(size_t i) const noexcept { return records_[i]; }
    const std::vector<CheckRecord> &records() const noexcept { return records_; }
    const common::LatencyHistogram &pass_periods() const noexcept { return pass_periods_; }

    // Microseconds of the run clock since the run began.
    int64_t elapsed_us() const noexcept;
    // The check waits for its output's readback now and either never saw
    // it follow in this run or has waited longer than the tester's input
    // limit.
    bool stuck(size_t i) const noexcept;
    bool finished(const RunEnd &end) const noexcept;

    uint64_t samples() const noexcept;  // of all checks
    int64_t worst_output_us() const noexcept;
    int64_t worst_input_us() const noexcept;

  private:
    void record_step(size_t i, quorb::CheckState before) noexcept;
    bool waiting_past_limit(size_t i) const noexcept;

    std::span<quorb::LoopbackCheck> checks_;
    std::vector<CheckRecord> records_;
    quorb::Clock *measure_;
    quorb::Clock *run_;
    common::LatencyHistogram pass_periods_;
    int64_t started_;
    int64_t last_pass_;
};

// Passes until `end` or until `stop_requested` says so, sleeping
// `sleep_us(quorb::kPassSleepUs)` after each and calling `after_pass`.
struct RunHooks {
    std::function<void(unsigned)> sleep_us;
    std::function<bool()> stop_requested;
    std::function<void(const LoopbackRun &)> after_pass;
};
void run_to_end(LoopbackRun &run, const RunEnd &end, const RunHooks &hooks);

}  // namespace zelkio::tool

#endif
