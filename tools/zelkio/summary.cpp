// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "summary.h"

#include <algorithm>

namespace zelkio::tool {
namespace {

// Condenses a LoopbackRun into a RunSummary and judges it. summarise_run() pairs record i with
// descriptor i, summarises its two latency histograms and words its faults through miswiring() and
// check_failures(). A check passes when its list of failures is empty; the run passes when its
// checks do and nothing interrupted it.
constexpr double kMedian = 0.50;
constexpr double kP99 = 0.99;

// The two lines of a descriptor as given: the output before '=', the input
// after it up to the end of its bit number (the tester ignores the rest).
struct LineTexts {
    std::string output;
    std::string input;
};

// From "DO2:0=DI2:-1,x" this takes "DO2:0" and "DI2:-1": the scan starts after the colon, accepts
// one '-', then digits, and stops at the comma.
LineTexts line_texts(const std::string &descriptor) {
    const size_t equals = descriptor.find('=');
    // Without '=' the npos + 1 wraps to 0, so both texts come from the whole descriptor.
    const std::string input = descriptor.substr(equals + 1);
    size_t end = input.find(':');
    end = end == std::string::npos ? input.size() : end + 1;
    if (end < input.size() && input[end] == '-') {
        ++end;
    }
    while (end < input.size() && input[end] >= '0' && input[end] <= '9') {
        ++end;
    }
    return {descriptor.substr(0, equals), input.substr(0, end)};
}

// Both `own` and the entries of record.followed are indexes into descriptors. The check's own
// index in that list stands for its own output followed with the opposite polarity. at() throws on
// an index past the end.
std::vector<std::string> miswiring(const CheckRecord &record, size_t own,
                                   const std::vector<std::string> &descriptors) {
    const LineTexts mine = line_texts(descriptors.at(own));
    std::vector<std::string> faults;
    for (const size_t other : record.followed) {
        if (other == own) {
            faults.push_back(mine.input + " followed " + mine.output +
                             " with the opposite polarity");
        } else {
            faults.push_back(mine.input + " followed " + line_texts(descriptors.at(other)).output +
                             ", not " + mine.output);
        }
    }
    return faults;
}

}  // namespace

std::vector<std::string> check_failures(const CheckSummary &check, const Limits &limits) {
    std::vector<std::string> failures;
    // The tests do not exclude one another, so a check can collect several reasons, in this order.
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
    failures.insert(failures.end(), check.miswiring.begin(), check.miswiring.end());
    // Needs both a limit and samples. A maximum equal to the limit passes: with a limit of 2000,
    // 2000 is accepted and 2001 is reported.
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
    // No samples give nullopt and not zeros, which would read as a measured latency of 0 us.
    if (histogram.count() == 0) {
        return std::nullopt;
    }
    return LatencySummary{histogram.min(), histogram.mean(), histogram.percentile(kMedian),
                          histogram.percentile(kP99), histogram.max()};
}

const char *verdict(bool passed) {
    return passed ? "pass" : "fail";
}

const char *verdict(const RunSummary &summary) {
    // Interruption takes precedence, so a stopped run reads "interrupted" even when a check
    // failed.
    return summary.interrupted ? "interrupted" : verdict(summary.passed());
}

bool RunSummary::passed() const {
    // all_of is true for an empty list: an uninterrupted run without checks passes.
    return !interrupted && std::all_of(checks.begin(), checks.end(),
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
                         const Limits &limits, bool interrupted) {
    RunSummary summary;
    summary.interrupted = interrupted;
    summary.duration_s = static_cast<double>(run.elapsed_us()) / 1e6;
    summary.pass_period_p50_us = run.pass_periods().percentile(kMedian);
    summary.pass_period_p99_us = run.pass_periods().percentile(kP99);
    for (size_t i = 0; i < run.size(); ++i) {
        const CheckRecord &record = run.record(i);
        CheckSummary check;
        check.check = descriptors.at(i);
        // The count comes from the output histogram alone, and it decides whether "no samples" is
        // reported.
        check.samples = record.output.count();
        check.timeouts = record.timeouts;
        check.stuck = run.stuck(i);
        check.output = summarise_latency(record.output);
        check.input = summarise_latency(record.input);
        check.miswiring = miswiring(record, i, descriptors);
        // Comes last because it reads the counts, latencies and miswiring set above.
        check.failures = check_failures(check, limits);
        summary.checks.push_back(std::move(check));
    }
    return summary;
}

}  // namespace zelkio::tool
