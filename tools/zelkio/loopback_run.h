// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A loop-back test run to an end: the tester's checks and its measurement
// step, with what every completed cycle measured gathered per check.
//
// One edge is in flight at a time: a check drives its output only while no
// other check waits for its output or input, so every input that moves can
// be laid to the one output that changed last. That tells crossed wires and
// a wrong polarity from a good wire; docs/zelkio.md says what it costs.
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
    // The checks whose output edges this check's input followed, by index;
    // its own index when it followed with the opposite polarity.
    std::vector<size_t> followed;
    // Such moves since its last result. Its next timeout confirms them; its
    // next sample clears them (an edge still travelling when the run began).
    std::vector<size_t> suspected;
};

// When a run ends: after `duration_us` of the run clock, or once every check
// has `count` results (samples or timeouts) or is stuck. Exactly one is set.
struct RunEnd {
    int64_t duration_us = 0;
    uint32_t count = 0;
};

class LoopbackRun {
  public:
    // `clock` times the latencies, the run and its passes: monotonic, so
    // that a step of the time of day neither stalls nor bends a run.
    LoopbackRun(std::span<quorb::LoopbackCheck> checks, quorb::Clock &clock);

    // One step for every check (a drive only when every output has shown
    // its commanded level once and no edge is in flight),
    // every input watched for a move, then the pass period since the last
    // pass.
    void pass();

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
    void record_step(size_t i, quorb::CheckState before);
    bool waiting_past_limit(size_t i) const noexcept;
    bool in_flight(size_t i) const noexcept;
    bool edge_in_flight() const noexcept;
    bool outputs_settled() noexcept;
    void watch_inputs();
    size_t drive_next() noexcept;

    std::span<quorb::LoopbackCheck> checks_;
    std::vector<CheckRecord> records_;
    std::vector<uint32_t> input_levels_;  // each check's input bit as last seen
    size_t last_driven_;                  // the check whose edge came last; size() before any
    bool settled_ = false;                // every readback showed its commanded level once
    quorb::Clock *clock_;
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
