// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "summary.h"

#include <algorithm>

namespace zelkio::tool {
namespace {

constexpr double kMedian = 0.50;
constexpr double kP99 = 0.99;

}  // namespace

std::vector<std::string> check_failures(const CheckSummary &check, const Limits &limits) {
    std::vector<std::string> failures;
    if (check.samples == 0) {
        failures.emplace_back("no samples");
    }
    if (check.timeouts > 0) {
        failures.push_back(std::to_string(check.timeouts) +
                           (check.timeouts == 1 ? " timeout" : " timeouts"));
    }
    if (check.stuck) {
        failures.emplace_back("stuck output");
    }
    if (limits.max_output_us && check.output && check.output->max > *limits.max_output_us) {
        failures.push_back("output latency " + std::to_string(check.output->max) + " us above " +
                           std::to_string(*limits.max_output_us) + " us");
    }
    if (limits.max_input_us && check.input && check.input->max > *limits.max_input_us) {
        failures.push_back("input latency " + std::to_string(check.input->max) + " us above " +
                           std::to_string(*limits.max_input_us) + " us");
    }
    return failures;
}

std::optional<LatencySummary> summarise_latency(const common::LatencyHistogram &histogram) {
    if (histogram.count() == 0) {
        return std::nullopt;
    }
    return LatencySummary{histogram.min(), histogram.mean(), histogram.percentile(kMedian),
                          histogram.percentile(kP99), histogram.max()};
}

const char *verdict(bool passed) {
    return passed ? "pass" : "fail";
}

bool RunSummary::passed() const {
    return std::all_of(checks.begin(), checks.end(),
                       [](const CheckSummary &check) { return check.passed(); });
}

std::vector<std::string> RunSummary::failing_checks() const {
    std::vector<std::string> names;
    for (const CheckSummary &check : checks) {
        if (!check.passed()) {
            names.push_back(check.check);
        }
    }
    return names;
}

RunSummary summarise_run(const LoopbackRun &run, const std::vector<std::string> &descriptors,
                         const Limits &limits) {
    RunSummary summary;
    summary.duration_s = static_cast<double>(run.elapsed_us()) / 1e6;
    summary.pass_period_p50_us = run.pass_periods().percentile(kMedian);
    summary.pass_period_p99_us = run.pass_periods().percentile(kP99);
    for (size_t i = 0; i < run.size(); ++i) {
        const CheckRecord &record = run.record(i);
        CheckSummary check;
        check.check = descriptors.at(i);
        check.samples = record.output.count();
        check.timeouts = record.timeouts;
        check.stuck = run.stuck(i);
        check.output = summarise_latency(record.output);
        check.input = summarise_latency(record.input);
        check.failures = check_failures(check, limits);
        summary.checks.push_back(std::move(check));
    }
    return summary;
}

}  // namespace zelkio::tool
