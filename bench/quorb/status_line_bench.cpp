// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What a status line costs the measurement loop: a dropped line must cost no
// formatting, only the decision and the scan of each format.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "check.h"
#include "clock.h"
#include "console.h"
#include "measure.h"
#include "quorb_fakes.h"

namespace {

using quorb::test::FakeDescriptor;

// Moves by `step` on every reading: 0 keeps every line after the first
// within the interval (dropped), kStatusIntervalUs lets each one through.
class SteppingClock final : public quorb::Clock {
  public:
    explicit SteppingClock(int64_t step) : step_(step) {}
    int64_t now_us() noexcept override { return now_ += step_; }

  private:
    int64_t step_;
    int64_t now_ = 1'700'000'000'000'000;
};

// Four checks as a run has them: latencies of several digits.
struct Checks {
    Checks() {
        for (int i = 0; i < 4; ++i) {
            quorb::LoopbackCheck &c = checks[i];
            c = quorb::test::make_check(output, input, i, i);
            c.out_latency = 1234 + i;
            c.in_latency = 250 + i;
            c.prev_in_latency = 251;
            c.state = quorb::CHECK_AWAIT_OUTPUT;  // waits: the step only loads a word
        }
    }
    FakeDescriptor output{};
    FakeDescriptor input{};
    quorb::LoopbackCheck checks[4]{};
};

FILE *dev_null() {
    static FILE *file = std::fopen("/dev/null", "w");
    return file;
}

void status_line(benchmark::State &state, int64_t clock_step) {
    SteppingClock clock(clock_step);
    quorb::StatusPrinter printer(dev_null(), clock);
    Checks c;
    for ([[maybe_unused]] auto _ : state) {
        quorb::write_status_line(c.checks, printer);
    }
}

void BM_DroppedStatusLine(benchmark::State &state) {
    status_line(state, 0);
}
void BM_ShownStatusLine(benchmark::State &state) {
    status_line(state, quorb::kStatusIntervalUs);
}

// A whole pass as the loop makes it between two sleeps: four steps and a
// dropped line, on the time of day.
void BM_PassWithDroppedLine(benchmark::State &state) {
    SteppingClock line_clock(0);
    quorb::StatusPrinter printer(dev_null(), line_clock);
    Checks c;
    for ([[maybe_unused]] auto _ : state) {
        quorb::run_pass(c.checks, quorb::time_of_day(), printer);
    }
}

}  // namespace

BENCHMARK(BM_DroppedStatusLine);
BENCHMARK(BM_ShownStatusLine);
BENCHMARK(BM_PassWithDroppedLine);

BENCHMARK_MAIN();
