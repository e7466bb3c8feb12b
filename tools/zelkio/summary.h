// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The summary of a loop-back run and its verdict.
#ifndef ZELKIO_TOOL_SUMMARY_H
#define ZELKIO_TOOL_SUMMARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/histogram.h"
#include "loopback_run.h"

namespace zelkio::tool {

struct LatencySummary {
    int64_t min = 0;
    double mean = 0;
    int64_t p50 = 0;
    int64_t p99 = 0;
    int64_t max = 0;
};

// Absent when there are no samples.
std::optional<LatencySummary> summarise_latency(const common::LatencyHistogram &histogram);

struct CheckSummary {
    std::string check;  // the descriptor as given
    uint64_t samples = 0;
    uint64_t timeouts = 0;
    bool stuck = false;
    std::optional<LatencySummary> output;
    std::optional<LatencySummary> input;
    // What its input followed instead of its own output, e.g.
    // "DI2:0 followed DO2:1, not DO2:0".
    std::vector<std::string> miswiring;
    std::vector<std::string> failures;  // why it failed; empty when it passed
    bool passed() const { return failures.empty(); }
};

// The maxima a run must stay within, when given.
struct Limits {
    std::optional<int64_t> max_output_us;
    std::optional<int64_t> max_input_us;
};

// Why a check fails: no samples, timeouts, a stuck output, miswiring, a
// largest latency above its limit. Empty when it passes.
std::vector<std::string> check_failures(const CheckSummary &check, const Limits &limits);

struct RunSummary {
    double duration_s = 0;
    int64_t pass_period_p50_us = 0;
    int64_t pass_period_p99_us = 0;
    std::vector<CheckSummary> checks;
    // Stopped by a signal before its count or duration was met.
    bool interrupted = false;
    bool passed() const;
    std::vector<std::string> failing_checks() const;
};

// "pass" or "fail".
const char *verdict(bool passed);
// The run's: "interrupted" when it was, else verdict(passed()).
const char *verdict(const RunSummary &summary);

// Every check with its failures (check_failures).
RunSummary summarise_run(const LoopbackRun &run, const std::vector<std::string> &descriptors,
                         const Limits &limits, bool interrupted);

}  // namespace zelkio::tool

#endif
