// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "report.h"

#include <cmath>
#include <sstream>

#include "common/escaped_text.h"
#include "console.h"
#include "output.h"

namespace zelkio::tool {
namespace {

using nlohmann::ordered_json;

// Renders a loop-back run for people and for programs. During the run progress_text() words the
// current state, ProgressGate tells a caller whether an update is due, and ProgressLine writes it
// and remembers whether its line is still open. Afterwards summary_text() and summary_json()
// render the same RunSummary and take their result words from verdict(). The progress line has to
// be finished before other text goes to the same stream.
std::string fixed(double value, int decimals) {
    std::ostringstream out;
    // With this flag the precision counts digits after the point, so 2 with one decimal gives
    // "2.0".
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

std::string latency_line(const char *label, const std::optional<LatencySummary> &latency) {
    std::string line = std::string("  ") + label + " latency us: ";
    if (!latency) {
        return line + "none\n";
    }
    return line + "min " + std::to_string(latency->min) + ", mean " + fixed(latency->mean, 1) +
           ", p50 " + std::to_string(latency->p50) + ", p99 " + std::to_string(latency->p99) +
           ", max " + std::to_string(latency->max) + "\n";
}

ordered_json latency_json(const std::optional<LatencySummary> &latency) {
    // The keys stay and hold null, so a reader finds the same five members with or without
    // samples.
    if (!latency) {
        return {{"min", nullptr},
                {"mean", nullptr},
                {"p50", nullptr},
                {"p99", nullptr},
                {"max", nullptr}};
    }
    // The mean is scaled, rounded and scaled back to keep one decimal: 812.34 becomes 8123.4, then
    // 8123, then 812.3.
    return {{"min", latency->min},
            {"mean", std::round(latency->mean * 10) / 10},
            {"p50", latency->p50},
            {"p99", latency->p99},
            {"max", latency->max}};
}

}  // namespace

bool ProgressGate::due(int64_t now_us) noexcept {
    // A refused call leaves last_ alone, so the interval counts from the last update let through.
    // shown_ covers the first call, when last_ is still 0 and marks no real update.
    if (shown_ && quorb::elapsed_us(now_us, last_) < quorb::kStatusIntervalUs) {
        return false;
    }
    shown_ = true;
    last_ = now_us;
    return true;
}

std::string progress_text(const LoopbackRun &run) {
    return "elapsed " + fixed(static_cast<double>(run.elapsed_us()) / 1e6, 1) + " s, samples " +
           std::to_string(run.samples()) + ", worst output " +
           std::to_string(run.worst_output_us()) + " us, input " +
           std::to_string(run.worst_input_us()) + " us";
}

void ProgressLine::show(const std::string &text) noexcept {
    if (in_place_) {
        // Back to the line's start, the new text, and clear what was longer.
        (void)std::fprintf(out_, "\r%s\033[K", text.c_str());
        // The cursor now stands on a line without a newline, which finish() has to end.
        open_ = true;
    } else {
        (void)std::fprintf(out_, "%s\n", text.c_str());
    }
    (void)std::fflush(out_);
}

void ProgressLine::finish() noexcept {
    // Lines not written in place already have their newline. Clearing open_ makes a second call
    // write nothing.
    if (open_) {
        (void)std::fputc('\n', out_);
        (void)std::fflush(out_);
        open_ = false;
    }
}

std::string summary_text(const RunSummary &summary) {
    std::string text = "loopback: " + fixed(summary.duration_s, 2) + " s, pass period p50 " +
                       std::to_string(summary.pass_period_p50_us) + " us, p99 " +
                       std::to_string(summary.pass_period_p99_us) + " us\n";
    for (const CheckSummary &check : summary.checks) {
        std::string heading = check.check + ": " + verdict(check.passed());
        if (!check.passed()) {
            heading += " (" + joined(check.failures, ", ") + ")";
        }
        // A descriptor's ignored tail may hold bytes that drive a terminal.
        text += common::escaped_text(heading);
        // Added outside escaped_text(), which gets just the heading, so the line breaks of the
        // layout are written as they are.
        text += "\n  samples " + std::to_string(check.samples) + ", timeouts " +
                std::to_string(check.timeouts) + ", stuck " + (check.stuck ? "yes" : "no") + "\n";
        text += latency_line("output", check.output);
        text += latency_line("input", check.input);
    }
    std::string result = std::string("result: ") + verdict(summary);
    // An interrupted run may have no failing check and then shows its verdict without a list.
    if (!summary.failing_checks().empty()) {
        result += " (" + joined(summary.failing_checks(), ", ") + ")";
    }
    return text + common::escaped_text(result) + "\n";
}

ordered_json summary_json(const RunSummary &summary) {
    // Made an array at once, so that a run without checks gives [] and not null.
    ordered_json checks = ordered_json::array();
    for (const CheckSummary &check : summary.checks) {
        checks.push_back({{"check", check.check},
                          {"samples", check.samples},
                          {"timeouts", check.timeouts},
                          {"stuck", check.stuck},
                          {"output_latency_us", latency_json(check.output)},
                          {"input_latency_us", latency_json(check.input)},
                          {"result", verdict(check.passed())},
                          {"failures", check.failures}});
    }
    // Keeps whole milliseconds: 12.34567 s becomes 12.346.
    return {{"duration_s", std::round(summary.duration_s * 1000) / 1000},
            {"pass_period_us",
             {{"p50", summary.pass_period_p50_us}, {"p99", summary.pass_period_p99_us}}},
            {"checks", checks},
            {"result", verdict(summary)}};
}

}  // namespace zelkio::tool
